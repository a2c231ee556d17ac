// Names of the host's own work in flight: the hidden bodies of atomic writes
// (".write-XXXXXX"), folders and links built by a copy (".copy-XXXXXX") and
// named download bodies (".download-XXXXXX.tmp"), each with six letters or
// digits. Listings, watches and served files pass over them, and what a
// killed host left of them is removed at the next start.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace foundation {

// True for exactly the names above, never for any other name.
bool isWorkInProgressName(std::string_view name);

// True when any component of the slash-separated `path` is such a name.
bool pathHasWorkInProgress(std::string_view path);

// True for the name the kernel gives an unnamed (O_TMPFILE) body while it is
// open: "#" and its inode number. It names no entry of any folder.
bool isUnnamedBodyName(std::string_view name);

struct LeftoverSweep {
  size_t removed = 0;  // leftovers removed (a folder counts once)
  size_t failed = 0;   // leftovers found but not removed
};

// Removes every leftover of work in flight in the folder tree at `folder`
// (not following links, not leaving the folder's file system): files for
// ".write-" and ".download-", and ".copy-" items of any kind. Meant for the
// start of the host, before any work of its own can be in flight there.
LeftoverSweep removeLeftoverWork(const std::string& folder);

}  // namespace foundation
