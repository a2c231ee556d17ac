// A fresh app container per test, with helpers to lay out files, folders and
// links in it and to build the URLs the manager works with.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "filesystemlib/yrl_file_manager.h"
#include "platform/foundation/container.h"
#include "tests/support/test_support.h"

class YRLFILEContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(foundation::Container::setRoot(temp.file("Container")));
    container = foundation::Container::root();
    docs = container + "/Documents";
  }

  // Writes `contents` at `relative` under the container, making folders.
  void write(const std::string& relative, const std::string& contents = "x") const {
    temp.write("Container/" + relative, contents);
  }
  std::string read(const std::string& relative) const { return temp.read("Container/" + relative); }
  void mkdir(const std::string& relative) const { std::filesystem::create_directories(container + "/" + relative); }
  void link(const std::string& target, const std::string& relative) const {
    ASSERT_EQ(::symlink(target.c_str(), (container + "/" + relative).c_str()), 0) << relative;
  }
  bool present(const std::string& relative) const {
    struct stat st;
    return ::lstat((container + "/" + relative).c_str(), &st) == 0;
  }
  // A file URL under the container; a trailing "/" on `relative` is kept.
  foundation::URL url(const std::string& relative) const {
    return foundation::URL::fileURLWithPath(container + "/" + relative);
  }
  foundation::URL docURL(const std::string& relative) const { return url("Documents/" + relative); }

  testing_support::TempDir temp;
  std::string container;
  std::string docs;
  YRLFILEManager manager;
};

// The library error of `failure` when it is of type E.
template <class E>
const E* libraryError(const YRLFILEFailure& failure) {
  return std::get_if<E>(&failure);
}

inline const YRLFILEEncoding kBytes = YRLFILEEncoding::byteBuffer();
inline const YRLFILEEncoding kUtf8 = YRLFILEEncoding::string(YRLFILEStringEncoding::utf8);

// Readable failure output: errors print as their messages.
inline void PrintTo(const YRLFILEFileManagerError& e, std::ostream* os) { *os << '"' << e.description() << '"'; }
inline void PrintTo(const YRLFILEDirectoryManagerError& e, std::ostream* os) { *os << '"' << e.description() << '"'; }
inline void PrintTo(const YRLFILEChunkPublisherError& e, std::ostream* os) { *os << '"' << e.description() << '"'; }
namespace foundation {
inline void PrintTo(const Error& e, std::ostream* os) {
  *os << e.domain << ' ' << e.code << " \"" << e.description() << '"';
}
}  // namespace foundation
