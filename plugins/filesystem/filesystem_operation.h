// One file method's work, resolved: the case names the library operation and
// carries its already resolved URL(s) and options. Built by the plugin front,
// run by FilesystemOperationExecutor.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "filesystemlib/yrl_file_types.h"
#include "platform/foundation/url.h"
#include "plugins/filesystem/filesystem_error.h"

struct FilesystemOperation {
  struct ReadFile {
    foundation::URL url;
    YRLFILEEncoding encoding;
    int64_t offset;
    int64_t length;
  };
  struct ReadFileInChunks {
    foundation::URL url;
    YRLFILEEncoding encoding;
    int64_t chunkSize;
    int64_t offset;
    int64_t length;
  };
  struct Readdir {
    foundation::URL url;
  };
  struct Stat {
    foundation::URL url;
  };
  struct GetUri {
    foundation::URL url;
  };
  struct Write {
    foundation::URL url;
    YRLFILEEncodingValueMapper content;
    bool recursive;
  };
  struct Append {
    foundation::URL url;
    YRLFILEEncodingValueMapper content;
    bool recursive;
  };
  struct Mkdir {
    foundation::URL url;
    bool recursive;
  };
  struct Rmdir {
    foundation::URL url;
    bool recursive;
  };
  struct Delete {
    foundation::URL url;
  };
  struct Rename {
    foundation::URL source;
    foundation::URL destination;
  };
  struct Copy {
    foundation::URL source;
    foundation::URL destination;
  };

  using Storage =
      std::variant<ReadFile, ReadFileInChunks, Readdir, Stat, GetUri, Write, Append, Mkdir, Rmdir, Delete, Rename, Copy>;
  Storage storage;

  // The method that error values name.
  YRLFileMethod method() const;
  // The first URL of the payload (the source for rename and copy).
  const foundation::URL& url() const;
  // Its absolute text: the path error values carry.
  const std::string& path() const { return url().absoluteString(); }
};
