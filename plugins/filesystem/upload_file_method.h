// The Filesystem plugin's "uploadFile": sends a container file to an http or
// https URL as the raw request body or as a multipart form part, streamed
// from disk, with "progress" events as downloads give them, and answers the
// server's status, headers and body text. The request goes through the
// bridge's request builder, so its checks (scheme, CR/LF/NUL) apply.
#pragma once

#include <string>

#include "filesystemlib/yrl_file_manager.h"
#include "plugin/plugin_base.h"
#include "plugins/filesystem/filesystem_location_resolver.h"

inline constexpr const char* kUploadErrorCode = "UPLOAD";

void runUploadFile(PluginBase& plugin, const FilesystemLocationResolver& locations, const PluginCallRef& call);

// `text` with every byte sequence that is not UTF-8 replaced by U+FFFD, so
// any response body can travel as page text.
std::string validUtf8Text(const std::string& text);
