// Runs one FilesystemOperation against the filesystem library and answers the
// call: result objects on success, a coded FilesystemError rejection on
// failure. One executor per call; a chunked read keeps it (and the call)
// alive through its subscription until the reader has ended.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>

#include "filesystemlib/yrl_file_manager.h"
#include "platform/foundation/publisher.h"
#include "plugin/plugin_call.h"
#include "plugins/filesystem/filesystem_operation.h"

using FilesystemChunkSink = foundation::Sink<YRLFILEEncodingValueMapper, YRLFILEFailure>;

// The chunk size handed to the reader: for bytes the next whole number of
// 3-byte groups above size - size % 3, so each chunk's base64 joins without
// padding (256 -> 258, 0 -> 3, -5 -> 0); text sizes unchanged. Absent when the
// adjustment would overflow.
std::optional<int64_t> adjustedChunkSize(int64_t size, const YRLFILEEncoding& encoding);

// A timestamp in milliseconds as the unsigned "ctime"/"mtime" value: rounded,
// halves away from zero; 0 when it cannot be one (negative, not finite,
// 2^64 or more).
uint64_t entryTimestamp(double milliseconds);

// The record the page gets for one item ("stat", and each "readdir" entry).
ScriptObject entryObject(const foundation::URL& url, const YRLFILEItemAttributeModel& attributes);
// The same from the name and the URL's text, already at hand.
ScriptObject entryObject(std::string name, std::string uri, const YRLFILEItemAttributeModel& attributes);

class FilesystemOperationExecutor : public std::enable_shared_from_this<FilesystemOperationExecutor> {
 public:
  explicit FilesystemOperationExecutor(YRLFILEManager service) : service(std::move(service)) {}

  // Answers `call` before returning; a chunked read delivers every chunk and
  // its end (or its failure) from inside this call.
  void execute(const FilesystemOperation& operation, const PluginCallRef& call);

  YRLFILEManager service;
  // Live chunk-read subscriptions.
  std::set<std::shared_ptr<FilesystemChunkSink>> cancellables;

 private:
  void readInChunks(const FilesystemOperation& operation, const FilesystemOperation::ReadFileInChunks& read,
                    const PluginCallRef& call);
};
