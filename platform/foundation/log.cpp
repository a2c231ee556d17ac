/*
 * Sends log lines to stderr, to an installed sink, or to both. One mutex covers the sink, its
 * quiet flag and the writing, so lines from different threads do not mix.
 */
#include "platform/foundation/log.h"

#include <cstdio>
#include <mutex>

namespace foundation {

namespace {
std::mutex logMutex;
std::function<void(const std::string&)> logSink;
bool logQuiet = false;
}  // namespace

void systemLog(std::string_view line) {
  std::string text(line);
  std::lock_guard lock(logMutex);
  // The sink runs with the mutex held, so it must not call systemLog or setLogSink itself. It gets
  // the text as passed in, without the line feed added for stderr.
  if (logSink) logSink(text);
  // The quiet flag counts just while a sink is installed, so a line cannot vanish for lack of one.
  if (!logSink || !logQuiet) {
    std::fwrite(text.data(), 1, text.size(), stderr);
    if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

void setLogSink(std::function<void(const std::string&)> sink, bool quiet) {
  std::lock_guard lock(logMutex);
  logSink = std::move(sink);
  logQuiet = quiet;
}

}  // namespace foundation
