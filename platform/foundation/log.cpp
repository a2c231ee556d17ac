/*
 * Writes log lines to stderr and to an optional sink, with one mutex that guards the sink and
 * keeps lines from mixing.
 */
#include "platform/foundation/log.h"

#include <cstdio>
#include <mutex>

#include "platform/dispatch/mutex.h"

namespace foundation {

namespace {
dispatch::Mutex logMutex;
std::function<void(const std::string&)> logSink GUARDED_BY(logMutex);
bool logQuiet GUARDED_BY(logMutex) = false;
}  // namespace

void systemLog(std::string_view line) {
  std::string text(line);
  dispatch::MutexLock lock(logMutex);
  if (logSink) logSink(text);
  // Quiet counts only while a sink is installed, so without one the line is still written.
  if (!logSink || !logQuiet) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

void setLogSink(std::function<void(const std::string&)> sink, bool quiet) {
  dispatch::MutexLock lock(logMutex);
  logSink = std::move(sink);
  logQuiet = quiet;
}

}  // namespace foundation
