/*
 * Translates the library's enumerations to and from text and foundation values, and builds
 * attribute records from a foundation dictionary. Parsing an encoding name compares it with the
 * output of rawValue, so both directions rest on one switch. Attribute values pass through a typed
 * lookup that gives null for a missing key or another type, and create turns that null into a
 * default.
 */
#include "filesystemlib/yrl_file_types.h"

#include <any>

#include "platform/foundation/date.h"
#include "platform/foundation/file_manager.h"

std::string_view rawValue(YRLFILEStringEncoding encoding) {
  switch (encoding) {
    case YRLFILEStringEncoding::ascii:
      return "ascii";
    case YRLFILEStringEncoding::utf8:
      return "utf8";
    case YRLFILEStringEncoding::utf16:
      return "utf16";
  }
  return "";
}

std::optional<YRLFILEStringEncoding> makeStringEncoding(std::string_view raw) {
  for (auto e : {YRLFILEStringEncoding::ascii, YRLFILEStringEncoding::utf8, YRLFILEStringEncoding::utf16})
    if (raw == rawValue(e)) return e;
  return std::nullopt;
}

foundation::StringEncoding platformEncoding(YRLFILEStringEncoding encoding) {
  switch (encoding) {
    case YRLFILEStringEncoding::ascii:
      return foundation::StringEncoding::ascii;
    case YRLFILEStringEncoding::utf8:
      return foundation::StringEncoding::utf8;
    case YRLFILEStringEncoding::utf16:
      return foundation::StringEncoding::utf16;
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return foundation::StringEncoding::utf8;
}

std::string_view caseName(YRLFILEItemType type) { return type == YRLFILEItemType::directory ? "directory" : "file"; }

namespace {

template <class T>
const T* valueAt(const foundation::Dictionary& dict, const char* key) {
  auto it = dict.find(key);
  // The pointer form of any_cast returns null on a mismatch instead of throwing. The type must
  // match exactly: an int is not read as uint64_t.
  return it == dict.end() ? nullptr : std::any_cast<T>(&it->second);
}

double millisecondsAt(const foundation::Dictionary& dict, const char* key) {
  const auto* date = valueAt<foundation::Date>(dict, key);
  // Dates hold seconds, so 1.5 becomes 1500.0.
  return date ? date->timeIntervalSince1970 * 1000.0 : 0.0;
}

}  // namespace

YRLFILEItemAttributeModel YRLFILEItemAttributeModel::create(const foundation::Dictionary& from) {
  YRLFILEItemAttributeModel model;
  model.creationDateTimestamp = millisecondsAt(from, foundation::kFileCreationDate);
  model.modificationDateTimestamp = millisecondsAt(from, foundation::kFileModificationDate);
  const auto* size = valueAt<uint64_t>(from, foundation::kFileSize);
  model.size = size ? *size : 0;
  const auto* type = valueAt<std::string>(from, foundation::kFileType);
  model.type = type && *type == foundation::kFileTypeDirectory ? YRLFILEItemType::directory : YRLFILEItemType::file;
  return model;
}
