// Whole-file reads and writes of bytes and of text in an encoding. Writes
// truncate and rewrite in place (not atomic): the file methods' atomic write
// is YRLFILEManager's, through a descriptor beneath the root.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/foundation/data.h"
#include "platform/foundation/error.h"
#include "platform/foundation/file_handle.h"
#include "platform/foundation/text_encoding.h"
#include "platform/foundation/url.h"

namespace foundation {

inline constexpr long kFileReadInapplicableStringEncodingError = 261;
inline constexpr long kFileWriteInapplicableStringEncodingError = 517;

[[nodiscard]] std::expected<Data, Error> readDataFromURL(const URL& url);
// Text that does not decode fails in the Cocoa domain with its own message.
[[nodiscard]] std::expected<std::string, Error> readStringFromURL(const URL& url, StringEncoding encoding);

// The same from an open handle, from its current offset: at most `limit`
// bytes are read (callers pass one more than they accept, to see a file that
// is too large). `path` names the file in messages.
[[nodiscard]] std::expected<std::string, Error> readStringFromHandle(FileHandle& handle, StringEncoding encoding,
                                                                     const std::string& path,
                                                                     uint64_t limit = UINT64_MAX);

// The bytes of the file at a plain path, for the host's own small files at
// start (its property list, its config): plain reads, none of the stream
// library's set-up. Nothing when it cannot be opened; a read that fails
// ends the bytes, as a stream's would.
[[nodiscard]] std::optional<std::string> readFileBytes(const std::string& path);

[[nodiscard]] std::expected<void, Error> writeData(std::span<const uint8_t> bytes, const URL& url);
// Text the encoding cannot represent fails in the Cocoa domain.
[[nodiscard]] std::expected<void, Error> writeString(std::string_view text, const URL& url, StringEncoding encoding);

}  // namespace foundation
