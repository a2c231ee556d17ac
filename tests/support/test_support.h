// Shared test fixtures: a temporary folder and a log capture. The
// virtual-clock main queue (virtual_main.h) and the headless app process
// (headless_app.h) have headers of their own, so a test reaches no layer
// above the one it tests through them.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace testing_support {

// The whole contents of the file at `path` (empty when unreadable).
std::string readWholeFile(const std::string& path);

// A fresh folder under the system temp dir, removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& relative) const { return path_ + "/" + relative; }
  void write(const std::string& relative, const std::string& contents) const;
  std::string read(const std::string& relative) const;

 private:
  std::string path_;
};

// Captures system-log lines while alive.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  std::vector<std::string> lines() const;
  bool contains(const std::string& text) const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace testing_support
