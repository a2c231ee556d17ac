// The Filesystem methods beyond the file API proper: "getPageUrl" (a
// container file as a URL of the app's origin), "hashFile" (hex digest,
// streamed), "getFreeSpace" (the container's file system). Locations resolve
// exactly as the file methods resolve them; rejections use the same codes
// and message forms, naming these methods.
#pragma once

#include <optional>
#include <string>

#include "filesystemlib/yrl_file_manager.h"
#include "plugin/plugin_call.h"
#include "plugins/filesystem/filesystem_error.h"
#include "plugins/filesystem/filesystem_location_resolver.h"

// The file methods' rejections, for a method outside their enumeration.
namespace file_api_error {
void invalidInput(PluginCall& call);
void fileNotFound(PluginCall& call, const std::string& path);
void operationFailed(PluginCall& call, const std::string& description);
// errno of a failed open or read of `url`: a missing item is fileNotFound,
// a path that would leave its root invalidPath, the rest operationFailed.
void fromErrno(PluginCall& call, const std::string& pathOption, const foundation::URL& url, int err,
               const char* operation);
}  // namespace file_api_error

// The page URL a resolved location is served under, or absent when it lies
// outside every root of the container.
std::optional<std::string> pageUrlForLocation(const YRLFILEManager& service, const YRLFILESearchPath& searchPath,
                                              const foundation::URL& url);

// Hex digest of what `fd` reads to its end; absent for an unknown algorithm
// ("sha256", "sha1", "md5"), or the errno of a failed read.
struct DigestOutcome {
  std::optional<std::string> hex;
  int readError = 0;
};
std::optional<DigestOutcome> digestFile(int fd, const std::string& algorithm);

void runGetPageUrl(const FilesystemLocationResolver& locations, const PluginCallRef& call);
void runHashFile(const FilesystemLocationResolver& locations, const PluginCallRef& call);
void runGetFreeSpace(const PluginCallRef& call);
