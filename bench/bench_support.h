// Shared pieces of the benchmark fixtures.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace bench_support {

// Removes `folder` when the process exits. Fixtures are function-local
// statics, destroyed before exit handlers run, so the paths are kept here.
inline void removeAtExit(const std::string& folder) {
  static std::mutex mutex;
  static std::vector<std::string> folders;
  std::lock_guard lock(mutex);
  if (folders.empty()) {
    std::atexit([] {
      for (const auto& f : folders) std::filesystem::remove_all(f);
    });
  }
  folders.push_back(folder);
}

}  // namespace bench_support
