// "readFile" without an encoding, fused: the library's byte read followed by
// base64, done block by block through one reused buffer straight into the
// answer's text. A whole-file byte read into a fresh buffer spends most of its
// time faulting in pages the encoder then reads once; this way only the text
// handed to the page is fresh memory. Same checks, same errors as
// YRLFILEManager::readEntireFile with byteBuffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "filesystemlib/yrl_file_manager.h"
#include "plugin/plugin_call.h"

// The base64 text (standard alphabet, padded) of the bytes that
// readEntireFile(url, byteBuffer, offset, length) would return.
[[nodiscard]] YRLFILEResult<std::string> readFileAsBase64(const YRLFILEManager& manager, const foundation::URL& url,
                                                          int64_t offset, int64_t length);

// The same text as a stream of pieces of about 1 MiB, for an answer written
// out as it is encoded: the checks that can fail before any byte is read
// (existence, open, seek) fail here; a read that fails later ends the text
// with the failure that `describe` makes of it.
[[nodiscard]] YRLFILEResult<std::shared_ptr<StreamedText>> openFileAsBase64(
    const YRLFILEManager& manager, const foundation::URL& url, int64_t offset, int64_t length,
    std::function<StreamedText::Failure(const YRLFILEFailure&)> describe);
