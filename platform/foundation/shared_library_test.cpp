/*
 * Tries the loader on real libraries: a call through a looked-up pointer, a lookup that reaches a
 * dependency, and both aborts.
 */
#include "platform/foundation/shared_library.h"

#include <gtest/gtest.h>

#include <cstddef>

namespace {

using foundation::SharedLibrary;

TEST(SharedLibraryTest, FindsAFunctionOfTheLibraryAndCallsIt) {
  SharedLibrary libc("libc.so.6");
  auto length = libc.function<size_t (*)(const char*)>("strlen");
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length("four"), 4u);
}

// The file watch reaches GObject's functions through GIO's handle.
TEST(SharedLibraryTest, FindsAFunctionOfALibraryItDependsOn) {
  SharedLibrary gio("libgio-2.0.so.0");
  // Defined in GObject, not GIO: dlsym on a handle also searches the libraries it was loaded with.
  EXPECT_NE(gio.symbol("g_object_unref"), nullptr);
  EXPECT_NE(gio.symbol("g_file_new_for_path"), nullptr);
}

TEST(SharedLibraryDeathTest, AMissingLibraryOrFunctionStopsTheProcessSayingWhich) {
  // The statement runs in a child process, whose stderr must match the text.
  EXPECT_DEATH(SharedLibrary("libno-such-library.so.9"), "cannot load libno-such-library.so.9");
  EXPECT_DEATH(SharedLibrary("libc.so.6").symbol("no_such_function_here"), "libc.so.6 lacks no_such_function_here");
}

}  // namespace
