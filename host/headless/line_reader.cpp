#include "host/headless/line_reader.h"

#include <unistd.h>

#include <algorithm>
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
  // Input taken in while lines still wait (the page writes on while the
  // host's answers wait for it) makes room rather than stop reading.
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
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

// Capacities run through the cap's halves (..., cap/4, cap/2, cap), so the
// last step copies half the cap and a refused line costs at most one and a
// half times the cap. std::string's own growth (reserve too) may double past
// the cap; a fresh string takes exactly the capacity asked for.
void LineReader::growWithinCap(std::string& out, size_t extra) const {
  size_t needed = out.size() + extra;
  size_t wanted = max_;
  while (wanted / 2 >= needed && wanted / 2 > out.capacity() && wanted / 2 >= 4096) wanted /= 2;
  std::string bigger;
  bigger.reserve(wanted);
  bigger.append(out);
  out.swap(bigger);
}

LineReader::Status LineReader::take(std::string& out) {
  if (!inLine_) {
    out.clear();
    overflow_ = false;
    inLine_ = true;
  }
  const char* begin = buffer_.data() + start_;
  const void* nl = std::memchr(begin, '\n', end_ - start_);
  size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - begin) : end_ - start_;
  if (!overflow_) {
    if (out.size() + take > max_) {
      overflow_ = true;
      out.clear();
      out.shrink_to_fit();
    } else {
      if (out.capacity() - out.size() < take) growWithinCap(out, take);
      out.append(begin, take);
    }
  }
  if (nl) {
    start_ += take + 1;
    inLine_ = false;
    return overflow_ ? Status::tooLong : Status::line;
  }
  start_ = end_;
  if (!eof_) return Status::more;
  inLine_ = false;
  if (overflow_) return Status::tooLong;
  return out.empty() ? Status::end : Status::line;
}

LineReader::Status LineReader::next(std::string& out) {
  for (;;) {
    auto status = take(out);
    if (status != Status::more) return status;
    fill();
  }
}
