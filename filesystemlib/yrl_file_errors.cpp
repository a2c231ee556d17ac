/*
 * Builds the error values that carry a path or an encoding and turns each error into its message.
 * A factory sets the case and only the payload that case uses; the other fields keep their
 * defaults, so equality, which compares all fields, works across cases. The free description
 * function gives callers one way to get the text of any failure without knowing its type.
 */
#include "filesystemlib/yrl_file_errors.h"

std::string YRLFILEDirectoryManagerError::description() const {
  switch (case_) {
    case Case::notEmpty:
      return "Directory is not empty.";
    case Case::alreadyExists:
      return "The directory you are trying to create already exists.";
  }
  // Reached only if the value matches no enumerator. Without a default label, compilers can warn
  // when a new case has no message.
  return {};
}

YRLFILEFileManagerError YRLFILEFileManagerError::cantCreateURL(std::string forPath) {
  YRLFILEFileManagerError e(Case::cantCreateURL);
  e.path_ = std::move(forPath);
  return e;
}

YRLFILEFileManagerError YRLFILEFileManagerError::cantDecodeData(YRLFILEStringEncoding usingEncoding) {
  YRLFILEFileManagerError e(Case::cantDecodeData);
  e.encoding_ = usingEncoding;
  return e;
}

YRLFILEFileManagerError YRLFILEFileManagerError::directoryNotFound(std::string atPath) {
  YRLFILEFileManagerError e(Case::directoryNotFound);
  e.path_ = std::move(atPath);
  return e;
}

YRLFILEFileManagerError YRLFILEFileManagerError::fileNotFound(std::string atPath) {
  YRLFILEFileManagerError e(Case::fileNotFound);
  e.path_ = std::move(atPath);
  return e;
}

// Both texts are stored as given; nothing is resolved or compared here.
YRLFILEFileManagerError YRLFILEFileManagerError::pathEscapesDirectory(std::string path, std::string directory) {
  YRLFILEFileManagerError e(Case::pathEscapesDirectory);
  e.path_ = std::move(path);
  e.directory_ = std::move(directory);
  return e;
}

// There is no payload, so two of these errors are equal.
YRLFILEFileManagerError YRLFILEFileManagerError::missingParentFolder() {
  return YRLFILEFileManagerError(Case::missingParentFolder);
}

// The path goes into the text unaltered: fileNotFound("/a/b") gives "Can't find file at path
// '/a/b'."
std::string YRLFILEFileManagerError::description() const {
  switch (case_) {
    case Case::cantCreateURL:
      return "Can't create URL for path '" + path_ + "'.";
    case Case::cantDecodeData:
      return "Can't decode data using encoding ." + std::string(rawValue(encoding_)) + ".";
    case Case::directoryNotFound:
      return "Can't find directory at path '" + path_ + "'.";
    case Case::fileNotFound:
      return "Can't find file at path '" + path_ + "'.";
    case Case::pathEscapesDirectory:
      return "Resolved path '" + path_ + "' is outside of directory '" + directory_ + "'.";
    case Case::missingParentFolder:
      return "Parent folder doesn't exist.";
  }
  return {};
}

YRLFILEChunkPublisherError YRLFILEChunkPublisherError::cantEncodeData(YRLFILEStringEncoding usingEncoding) {
  YRLFILEChunkPublisherError e(Case::cantEncodeData);
  e.encoding_ = usingEncoding;
  return e;
}

// The dot before the encoding name is part of the message, as in "Can't encode data using encoding
// .utf8."
std::string YRLFILEChunkPublisherError::description() const {
  switch (case_) {
    case Case::cantEncodeData:
      return "Can't encode data using encoding ." + std::string(rawValue(encoding_)) + ".";
    case Case::notAbleToReadFile:
      return "Can't read file.";
  }
  return {};
}

std::string description(const YRLFILEFailure& failure) {
  // The generic lambda compiles only while every alternative, the platform error included, has a
  // description method, so a new alternative needs one too.
  return std::visit([](const auto& e) -> std::string { return e.description(); }, failure);
}
