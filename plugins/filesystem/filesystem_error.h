// The Filesystem plugin's file methods as error values name them, and the
// plugin's errors: each has a fixed number (its "ZR-PLUG-FILE-NNNN" code) and
// an exact message. Every rejection of a file method is built from one. A
// raw path the app's capabilities refuse is the one error with the
// capabilities' code ("NOT_ALLOWED") instead of a number.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "filesystemlib/yrl_file_errors.h"

enum class YRLFileMethod {
  readFile,
  readFileInChunks,
  writeFile,
  appendFile,
  deleteFile,
  mkdir,
  rmdir,
  readdir,
  stat,
  getUri,
  rename,
  copy
};

// The script method name, from the plugin's method table.
std::string_view rawValue(YRLFileMethod method);
// Exact, case-sensitive; absent for any other name (a method of the plugin
// beyond the twelve, or none at all), never another file method.
std::optional<YRLFileMethod> makeFileMethod(std::string_view methodName);

class FilesystemError {
 public:
  struct InvalidInput {
    YRLFileMethod method;
  };
  struct InvalidPath {
    std::string path;
    std::optional<YRLFILEFailure> error;
  };
  struct FileNotFound {
    YRLFileMethod method;
    std::string path;
  };
  struct DirectoryAlreadyExists {
    std::string path;
  };
  struct OperationFailed {
    YRLFileMethod method;
    YRLFILEFailure error;
  };
  struct BridgeNotInitialised {};
  struct ParentDirectoryMissing {};
  struct CannotDeleteChildren {};
  struct RawPathNotAllowed {
    std::string path;
  };

  using Storage = std::variant<InvalidInput, InvalidPath, FileNotFound, DirectoryAlreadyExists, OperationFailed,
                               BridgeNotInitialised, ParentDirectoryMissing, CannotDeleteChildren, RawPathNotAllowed>;

  [[nodiscard]] static FilesystemError invalidInput(YRLFileMethod method) {
    return FilesystemError(InvalidInput{method});
  }
  [[nodiscard]] static FilesystemError invalidPath(std::string path, std::optional<YRLFILEFailure> error) {
    return FilesystemError(InvalidPath{std::move(path), std::move(error)});
  }
  [[nodiscard]] static FilesystemError fileNotFound(YRLFileMethod method, std::string path) {
    return FilesystemError(FileNotFound{method, std::move(path)});
  }
  [[nodiscard]] static FilesystemError directoryAlreadyExists(std::string path) {
    return FilesystemError(DirectoryAlreadyExists{std::move(path)});
  }
  [[nodiscard]] static FilesystemError operationFailed(YRLFileMethod method, YRLFILEFailure error) {
    return FilesystemError(OperationFailed{method, std::move(error)});
  }
  [[nodiscard]] static FilesystemError bridgeNotInitialised() { return FilesystemError(BridgeNotInitialised{}); }
  [[nodiscard]] static FilesystemError parentDirectoryMissing() { return FilesystemError(ParentDirectoryMissing{}); }
  [[nodiscard]] static FilesystemError cannotDeleteChildren() { return FilesystemError(CannotDeleteChildren{}); }
  [[nodiscard]] static FilesystemError rawPathNotAllowed(std::string path) {
    return FilesystemError(RawPathNotAllowed{std::move(path)});
  }

  // A library failure of `method` on the item at `path`: the directory and
  // file errors the page can act on get their own case, the rest
  // operationFailed.
  [[nodiscard]] static FilesystemError fromLibrary(const YRLFILEFailure& failure, YRLFileMethod method,
                                                   const std::string& path);

  // 0 for rawPathNotAllowed, which has no number.
  int number() const;
  // "ZR-PLUG-FILE-" and the number as four digits; "NOT_ALLOWED" for
  // rawPathNotAllowed.
  std::string code() const;
  std::string message() const;
  const Storage& storage() const { return storage_; }

 private:
  explicit FilesystemError(Storage storage) : storage_(std::move(storage)) {}
  Storage storage_;
};
