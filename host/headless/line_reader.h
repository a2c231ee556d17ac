// Reads newline-terminated lines from a file descriptor with a length cap:
// an over-long line is skipped to its end and reported, never held whole.
#pragma once

#include <optional>
#include <string>
#include <vector>

class LineReader {
 public:
  LineReader(int fd, size_t maxLine) : fd_(fd), max_(maxLine) {}
  enum class Status { line, tooLong, end };
  // Next line (without its newline) in `out`.
  Status next(std::string& out);

 private:
  bool fill();
  void growWithinCap(std::string& out, size_t extra) const;
  int fd_;
  size_t max_;
  std::vector<char> buffer_ = std::vector<char>(size_t(1) << 20);
  size_t start_ = 0, end_ = 0;
  bool eof_ = false;
};
