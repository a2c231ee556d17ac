#include "host/headless/line_reader.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

bool LineReader::fill() {
  if (eof_) return false;
  if (start_ == end_) start_ = end_ = 0;
  if (end_ == buffer_.size()) {
    std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  for (;;) {
    ssize_t n = ::read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    eof_ = true;
    return false;
  }
}

LineReader::Status LineReader::next(std::string& out) {
  out.clear();
  bool overflow = false;
  for (;;) {
    const char* begin = buffer_.data() + start_;
    const void* nl = std::memchr(begin, '\n', end_ - start_);
    size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - begin) : end_ - start_;
    if (!overflow) {
      if (out.size() + take > max_) {
        overflow = true;
        out.clear();
        out.shrink_to_fit();
      } else {
        out.append(begin, take);
      }
    }
    if (nl) {
      start_ += take + 1;
      return overflow ? Status::tooLong : Status::line;
    }
    start_ = end_;
    if (!fill()) {
      if (overflow) return Status::tooLong;
      return out.empty() ? Status::end : Status::line;
    }
  }
}
