/*
 * Real files and the log's sink stand behind these fixtures. TempDir makes its folder on
 * construction, resolves relative names under it and deletes the tree at the end. LogCapture
 * installs a sink that appends to a mutex-guarded list, which its query methods copy.
 */
#include "tests/support/test_support.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/foundation/log.h"

namespace testing_support {

std::string readWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TempDir::TempDir() {
  // mkdtemp replaces the X's in place, so it needs this writable string.
  std::string pattern = (std::filesystem::temp_directory_path() / "hybrid-test-XXXXXX").string();
  char* made = mkdtemp(pattern.data());
  if (!made) std::abort();
  path_ = made;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw from the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

void TempDir::write(const std::string& relative, const std::string& contents) const {
  auto full = std::filesystem::path(file(relative));
  std::filesystem::create_directories(full.parent_path());
  std::ofstream out(full, std::ios::binary);
  out << contents;
}

std::string TempDir::read(const std::string& relative) const {
  std::ifstream in(file(relative), std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct LogCapture::State {
  mutable std::mutex mutex;
  std::vector<std::string> lines;
};

LogCapture::LogCapture() : state_(std::make_shared<State>()) {
  // The sink holds its own share of the state, not `this`, so the list lives as long as the sink.
  auto state = state_;
  foundation::setLogSink(
      [state](const std::string& line) {
        std::lock_guard lock(state->mutex);
        state->lines.push_back(line);
      },
      true);
}

LogCapture::~LogCapture() { foundation::setLogSink(nullptr); }

std::vector<std::string> LogCapture::lines() const {
  std::lock_guard lock(state_->mutex);
  return state_->lines;
}

bool LogCapture::contains(const std::string& text) const {
  for (const auto& line : lines())
    if (line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace testing_support
