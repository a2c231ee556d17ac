// "readdir"'s entries: the library's listing, then each item's attributes as
// getItemAttributes gives them. Reads them relative to the open directory,
// one statx per item, instead of two walks of the full path per item (which
// is where a large listing spends its time); a link, or anything unusual, goes
// through getItemAttributes itself, so results and errors stay the library's.
#pragma once

#include "filesystemlib/yrl_file_manager.h"
#include "plugin/script_object.h"

// The "files" list, entries in listing order; the first item that fails
// fails the whole listing.
YRLFILEResult<ScriptObject> directoryEntries(const YRLFILEManager& manager, const foundation::URL& directory);
