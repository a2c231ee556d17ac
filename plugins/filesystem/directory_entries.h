// "readdir"'s entries: the library's listing, then each item's attributes as
// getItemAttributes gives them. Walks the listing once, then reads each
// entry's attributes relative to the open directory (one statx, not two walks
// of the full path; a large listing on a few threads) and writes its "uri" as
// text, without a URL per entry; a link, or anything unusual, goes through
// getItemAttributes itself, so results and errors stay the library's.
#pragma once

#include <functional>
#include <memory>

#include "filesystemlib/yrl_file_manager.h"
#include "plugin/plugin_call.h"
#include "plugin/script_object.h"

// The "files" list, entries in listing order; the first item that fails
// fails the whole listing.
[[nodiscard]] YRLFILEResult<ScriptObject> directoryEntries(const YRLFILEManager& manager,
                                                           const foundation::URL& directory);

// The same list as JSON pieces, for an answer written as it is made: each
// piece is the next entries' text, written as the list's objects would
// serialise; a sink that cannot stream takes the list from value(). The
// entries are read a chunk at a time on a few threads while the pieces are
// written, so a large folder costs the memory of a few chunks: the open and
// the first batch fail here, before any piece; a later failure ends the text
// with what `describe` makes of it (by default, its description without a
// code).
[[nodiscard]] YRLFILEResult<std::shared_ptr<StreamedText>> streamedDirectoryEntries(
    const YRLFILEManager& manager, const foundation::URL& directory,
    std::function<StreamedText::Failure(const YRLFILEFailure&)> describe = nullptr);
