// A point in time as seconds since 1970-01-01 00:00:00 UTC, fraction kept.
#pragma once

namespace foundation {

struct Date {
  double timeIntervalSince1970 = 0;
  bool operator==(const Date&) const = default;
};

}  // namespace foundation
