/*
 * Turns a file operation's failure into what the page receives: a code and a message. A library
 * failure enters through fromLibrary, which picks one alternative of the variant in storage_;
 * number, code and message then read that alternative without changing it. Method names inside
 * messages come from rawValue, which searches the plugin's method table, and makeFileMethod
 * searches the same table the other way.
 */
#include "plugins/filesystem/filesystem_error.h"

#include <cstdio>
#include <utility>

#include "plugin/capabilities.h"
#include "plugins/filesystem/filesystem_plugin.h"

namespace {

// Joins several lambdas into one visitor, so std::visit picks the overload by the type of the
// alternative held.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

// The names are the plugin's method table's: one table names, declares and
// dispatches every method.
std::string_view rawValue(YRLFileMethod method) {
  for (const auto& row : FilesystemPlugin::methods())
    if (row.fileMethod == method) return row.name;
  // A method without a row gives an empty name, which a message would show as ''.
  return {};
}

std::optional<YRLFileMethod> makeFileMethod(std::string_view methodName) {
  // Rows without a fileMethod are skipped, so a listed method that has none also ends in nullopt.
  for (const auto& row : FilesystemPlugin::methods())
    if (row.fileMethod && methodName == row.name) return row.fileMethod;
  return std::nullopt;
}

FilesystemError FilesystemError::fromLibrary(const YRLFILEFailure& failure, YRLFileMethod method,
                                             const std::string& path) {
  // get_if gives null when the failure holds another type, so control moves on to the next test.
  if (const auto* directory = std::get_if<YRLFILEDirectoryManagerError>(&failure)) {
    switch (directory->errorCase()) {
      case YRLFILEDirectoryManagerError::Case::alreadyExists:
        return directoryAlreadyExists(path);
      case YRLFILEDirectoryManagerError::Case::notEmpty:
        return cannotDeleteChildren();
    }
  }
  if (const auto* file = std::get_if<YRLFILEFileManagerError>(&failure)) {
    // The page gets the operation's own path, whatever the library named.
    if (file->errorCase() == YRLFILEFileManagerError::Case::fileNotFound) return fileNotFound(method, path);
    if (file->errorCase() == YRLFILEFileManagerError::Case::missingParentFolder) return parentDirectoryMissing();
  }
  // Whatever matched no case above keeps its whole failure, so message() can still describe it.
  return operationFailed(method, failure);
}

int FilesystemError::number() const {
  // There is no catch-all lambda: a new alternative in Storage won't compile until it is handled
  // both here and in message().
  return std::visit(Overloaded{
                        [](const InvalidInput&) { return 5; },
                        [](const InvalidPath&) { return 6; },
                        [](const FileNotFound&) { return 8; },
                        [](const DirectoryAlreadyExists&) { return 10; },
                        [](const OperationFailed&) { return 13; },
                        [](const BridgeNotInitialised&) { return 4; },
                        [](const ParentDirectoryMissing&) { return 11; },
                        [](const CannotDeleteChildren&) { return 12; },
                        [](const RawPathNotAllowed&) { return 0; },
                    },
                    storage_);
}

std::string FilesystemError::code() const {
  // Must come before the formatting, or its number 0 would give "ZR-PLUG-FILE-0000".
  if (std::holds_alternative<RawPathNotAllowed>(storage_)) return kNotAllowedCode;
  char digits[8];
  // Pads with zeros to four digits: 8 becomes "0008" and 13 becomes "0013".
  std::snprintf(digits, sizeof digits, "%04d", number());
  return std::string("ZR-PLUG-FILE-") + digits;
}

std::string FilesystemError::message() const {
  // std::visit needs one return type from all the lambdas, hence the literals wrapped in
  // std::string.
  return std::visit(
      Overloaded{
          [](const InvalidInput& e) {
            return "The '" + std::string(rawValue(e.method)) + "' input parameters aren't valid.";
          },
          [](const InvalidPath& e) {
            std::string text = "Invalid ";
            if (!e.path.empty()) text += "'" + e.path + "' ";
            text += "path";
            // The full stop is added only without an error: an empty path and no error read
            // "Invalid path."
            text += e.error ? ": " + description(*e.error) : std::string(".");
            return text;
          },
          [](const FileNotFound& e) {
            std::string text = "'" + std::string(rawValue(e.method)) + "' failed because file";
            // An empty path drops the "at" part, so the sentence still reads whole.
            if (!e.path.empty()) text += " at '" + e.path + "'";
            return text + " does not exist.";
          },
          [](const DirectoryAlreadyExists& e) {
            std::string text = "Directory";
            if (!e.path.empty()) text += " at '" + e.path + "'";
            return text + " already exists, cannot be overwritten.";
          },
          [](const OperationFailed& e) {
            return "'" + std::string(rawValue(e.method)) + "' failed with: " + description(e.error);
          },
          [](const BridgeNotInitialised&) { return std::string("Travine bridge isn't initialized."); },
          [](const ParentDirectoryMissing&) {
            return std::string(
                "Missing parent directory - possibly recursive=false was passed or parent directory creation failed.");
          },
          [](const CannotDeleteChildren&) {
            return std::string(
                "Cannot delete directory with children; received recursive=false but directory has contents.");
          },
          [](const RawPathNotAllowed& e) {
            return "The raw path '" + e.path +
                   "' is not allowed by the app's capabilities; give a \"directory\" instead.";
          },
      },
      storage_);
}
