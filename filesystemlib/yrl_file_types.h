// The values that cross the filesystem library's interface: directory roots
// and search paths, text encodings, file contents in and out, item types and
// attribute records. All are immutable values, safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/foundation/data.h"
#include "platform/foundation/text_encoding.h"
#include "platform/foundation/value.h"

// The five roots a page-given path may be relative to.
enum class YRLFILEDirectoryType { cache, document, library, notSyncedLibrary, temporary };

// How a path is rooted: relative to a directory root (and contained in it), or
// raw (a URL string with a scheme or a file-system path, used as given).
class YRLFILESearchPath {
 public:
  static YRLFILESearchPath directory(YRLFILEDirectoryType type) { return YRLFILESearchPath(type); }
  static YRLFILESearchPath raw() { return YRLFILESearchPath(std::nullopt); }

  bool isRaw() const { return !type_; }
  // The root for `directory`; absent for `raw`.
  std::optional<YRLFILEDirectoryType> type() const { return type_; }
  bool operator==(const YRLFILESearchPath&) const = default;

 private:
  explicit YRLFILESearchPath(std::optional<YRLFILEDirectoryType> type) : type_(type) {}
  std::optional<YRLFILEDirectoryType> type_;
};

enum class YRLFILEStringEncoding { ascii, utf8, utf16 };

// "ascii", "utf8", "utf16": the names used in messages.
std::string_view rawValue(YRLFILEStringEncoding encoding);
// Exactly the three raw values, case-sensitive; absent for anything else.
std::optional<YRLFILEStringEncoding> makeStringEncoding(std::string_view raw);
foundation::StringEncoding platformEncoding(YRLFILEStringEncoding encoding);

// How file contents are wanted or given: text in an encoding, or raw bytes.
class YRLFILEEncoding {
 public:
  static YRLFILEEncoding string(YRLFILEStringEncoding encoding) { return YRLFILEEncoding(encoding); }
  static YRLFILEEncoding byteBuffer() { return YRLFILEEncoding(std::nullopt); }

  bool isByteBuffer() const { return !encoding_; }
  // The text encoding for `string`; absent for `byteBuffer`.
  std::optional<YRLFILEStringEncoding> stringEncoding() const { return encoding_; }
  bool operator==(const YRLFILEEncoding&) const = default;

 private:
  explicit YRLFILEEncoding(std::optional<YRLFILEStringEncoding> encoding) : encoding_(encoding) {}
  std::optional<YRLFILEStringEncoding> encoding_;
};

// File contents carried into and out of the managers, and every chunk of a
// chunked read: bytes, or text (UTF-8 inside the program) with the encoding it
// was read in or is to be written in.
class YRLFILEEncodingValueMapper {
 public:
  struct ByteBuffer {
    foundation::Data value;
    bool operator==(const ByteBuffer&) const = default;
  };
  struct String {
    YRLFILEStringEncoding encoding;
    std::string value;
    bool operator==(const String&) const = default;
  };

  static YRLFILEEncodingValueMapper byteBuffer(foundation::Data value) {
    return YRLFILEEncodingValueMapper(ByteBuffer{std::move(value)});
  }
  static YRLFILEEncodingValueMapper string(YRLFILEStringEncoding encoding, std::string value) {
    return YRLFILEEncodingValueMapper(String{encoding, std::move(value)});
  }

  bool isByteBuffer() const { return std::holds_alternative<ByteBuffer>(storage_); }
  // Null unless the value is of that case.
  const ByteBuffer* asByteBuffer() const { return std::get_if<ByteBuffer>(&storage_); }
  const String* asString() const { return std::get_if<String>(&storage_); }
  const std::variant<ByteBuffer, String>& storage() const { return storage_; }
  bool operator==(const YRLFILEEncodingValueMapper&) const = default;

 private:
  template <class T>
  explicit YRLFILEEncodingValueMapper(T value) : storage_(std::move(value)) {}
  std::variant<ByteBuffer, String> storage_;
};

enum class YRLFILEItemType { directory, file };

std::string_view caseName(YRLFILEItemType type);

// Keyed serialisation: {"directory": {}} or {"file": {}}. Works with any
// nlohmann-style JSON type through argument-dependent lookup.
template <class Json>
void to_json(Json& json, YRLFILEItemType type) {
  json = Json::object();
  json[std::string(caseName(type))] = Json::object();
}

// One item's attributes; times are milliseconds since 1970, fraction kept.
struct YRLFILEItemAttributeModel {
  double creationDateTimestamp = 0;
  double modificationDateTimestamp = 0;
  uint64_t size = 0;
  YRLFILEItemType type = YRLFILEItemType::file;

  // From the dictionary that foundation::FileManager::attributesOfItemAtPath
  // returns. Missing or mistyped values give 0; anything but a directory is a
  // file (links and special files included).
  static YRLFILEItemAttributeModel create(const foundation::Dictionary& from);
  bool operator==(const YRLFILEItemAttributeModel&) const = default;
};
