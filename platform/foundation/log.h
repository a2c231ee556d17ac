// The system log: stderr, plus a sink tests can install to capture lines.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace foundation {

void systemLog(std::string_view line);
// Installs a capture sink (nullptr removes it). While one is installed the
// line still goes to stderr unless `quiet` is set.
void setLogSink(std::function<void(const std::string&)> sink, bool quiet = false);

}  // namespace foundation
