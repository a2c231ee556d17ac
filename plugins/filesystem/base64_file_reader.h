// "readFile" without an encoding, fused: the library's byte read followed by
// base64, done block by block through one reused buffer straight into the
// answer's text. A whole-file byte read into a fresh buffer spends most of its
// time faulting in pages the encoder then reads once; this way only the text
// handed to the page is fresh memory. Same checks, same errors as
// YRLFILEManager::readEntireFile with byteBuffer.
#pragma once

#include <cstdint>
#include <string>

#include "filesystemlib/yrl_file_manager.h"

// The base64 text (standard alphabet, padded) of the bytes that
// readEntireFile(url, byteBuffer, offset, length) would return.
YRLFILEResult<std::string> readFileAsBase64(const YRLFILEManager& manager, const foundation::URL& url, int64_t offset,
                                            int64_t length);
