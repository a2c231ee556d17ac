// Reads newline-terminated lines from a file descriptor with a length cap:
// an over-long line is skipped to its end and reported, never held whole.
#pragma once

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

class LineReader {
 public:
  LineReader(int fd, size_t maxLine) : fd_(fd), max_(maxLine) {}
  enum class Status { line, tooLong, end, more };
  // Next line (without its newline) in `out`; reads until one is whole.
  Status next(std::string& out);
  // The next line from what has been read so far, without reading: `more`
  // when the line is not whole yet (what there is of it stays in `out`, so
  // pass the same string again after readSome()).
  Status take(std::string& out);
  // One read from the descriptor (which should be readable, or it blocks);
  // false at its end.
  bool readSome() { return fill(); }
  bool atEnd() const { return eof_; }

 private:
  bool fill();
  void growWithinCap(std::string& out, size_t extra) const;
  int fd_;
  size_t max_;
  // Not zeroed: its pages are touched only as read() fills them, so a start
  // does not fault in and clear the whole megabyte before its first line.
  template <typename T>
  struct Unzeroed : std::allocator<T> {
    template <typename U>
    void construct(U* at) {
      ::new (static_cast<void*>(at)) U;
    }
  };
  std::vector<char, Unzeroed<char>> buffer_ = std::vector<char, Unzeroed<char>>(size_t(1) << 20);
  size_t start_ = 0, end_ = 0;
  bool eof_ = false;
  // A line begun in `out` by take() and not yet whole, and whether it is
  // already past the cap.
  bool inLine_ = false;
  bool overflow_ = false;
};
