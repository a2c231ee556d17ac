// The filesystem library's errors. Each is a small value with the exact
// message text as its description; YRLFILEFailure carries one of them or a
// platform error passed on unchanged, so callers can dispatch on the type.
#pragma once

#include <string>
#include <variant>

#include "filesystemlib/yrl_file_types.h"
#include "platform/foundation/error.h"

// The common interface of the library's own errors.
class YRLFILEError {
 public:
  virtual ~YRLFILEError() = default;
  virtual std::string description() const = 0;
};

class YRLFILEDirectoryManagerError final : public YRLFILEError {
 public:
  enum class Case { notEmpty, alreadyExists };

  static YRLFILEDirectoryManagerError notEmpty() { return YRLFILEDirectoryManagerError(Case::notEmpty); }
  static YRLFILEDirectoryManagerError alreadyExists() { return YRLFILEDirectoryManagerError(Case::alreadyExists); }

  Case errorCase() const { return case_; }
  std::string description() const override;
  bool operator==(const YRLFILEDirectoryManagerError& other) const { return case_ == other.case_; }

 private:
  explicit YRLFILEDirectoryManagerError(Case c) : case_(c) {}
  Case case_;
};

class YRLFILEFileManagerError final : public YRLFILEError {
 public:
  enum class Case {
    cantCreateURL,
    cantDecodeData,
    directoryNotFound,
    fileNotFound,
    pathEscapesDirectory,
    missingParentFolder
  };

  static YRLFILEFileManagerError cantCreateURL(std::string forPath);
  static YRLFILEFileManagerError cantDecodeData(YRLFILEStringEncoding usingEncoding);
  static YRLFILEFileManagerError directoryNotFound(std::string atPath);
  static YRLFILEFileManagerError fileNotFound(std::string atPath);
  static YRLFILEFileManagerError pathEscapesDirectory(std::string path, std::string directory);
  static YRLFILEFileManagerError missingParentFolder();

  Case errorCase() const { return case_; }
  // The path payload (cantCreateURL, directoryNotFound, fileNotFound,
  // pathEscapesDirectory); empty otherwise.
  const std::string& path() const { return path_; }
  // The directory payload of pathEscapesDirectory; empty otherwise.
  const std::string& directory() const { return directory_; }
  // The encoding payload of cantDecodeData.
  YRLFILEStringEncoding encoding() const { return encoding_; }
  std::string description() const override;
  bool operator==(const YRLFILEFileManagerError& other) const {
    return case_ == other.case_ && path_ == other.path_ && directory_ == other.directory_ &&
           encoding_ == other.encoding_;
  }

 private:
  explicit YRLFILEFileManagerError(Case c) : case_(c) {}
  Case case_;
  std::string path_;
  std::string directory_;
  YRLFILEStringEncoding encoding_ = YRLFILEStringEncoding::utf8;
};

class YRLFILEChunkPublisherError final : public YRLFILEError {
 public:
  enum class Case { cantEncodeData, notAbleToReadFile };

  static YRLFILEChunkPublisherError cantEncodeData(YRLFILEStringEncoding usingEncoding);
  static YRLFILEChunkPublisherError notAbleToReadFile() { return YRLFILEChunkPublisherError(Case::notAbleToReadFile); }

  Case errorCase() const { return case_; }
  YRLFILEStringEncoding encoding() const { return encoding_; }
  std::string description() const override;
  bool operator==(const YRLFILEChunkPublisherError& other) const {
    return case_ == other.case_ && encoding_ == other.encoding_;
  }

 private:
  explicit YRLFILEChunkPublisherError(Case c) : case_(c) {}
  Case case_;
  YRLFILEStringEncoding encoding_ = YRLFILEStringEncoding::utf8;
};

// Any failure of a library operation: one of the library's errors or a
// platform error, unchanged.
using YRLFILEFailure =
    std::variant<YRLFILEFileManagerError, YRLFILEDirectoryManagerError, YRLFILEChunkPublisherError, foundation::Error>;

// The message of any failure.
std::string description(const YRLFILEFailure& failure);
