#include "plugins/filesystem/filesystem_error.h"

#include <array>
#include <cstdio>
#include <utility>

namespace {

constexpr std::array<std::pair<YRLFileMethod, std::string_view>, 12> kMethodNames = {{
    {YRLFileMethod::readFile, "readFile"},
    {YRLFileMethod::readFileInChunks, "readFileInChunks"},
    {YRLFileMethod::writeFile, "writeFile"},
    {YRLFileMethod::appendFile, "appendFile"},
    {YRLFileMethod::deleteFile, "deleteFile"},
    {YRLFileMethod::mkdir, "mkdir"},
    {YRLFileMethod::rmdir, "rmdir"},
    {YRLFileMethod::readdir, "readdir"},
    {YRLFileMethod::stat, "stat"},
    {YRLFileMethod::getUri, "getUri"},
    {YRLFileMethod::rename, "rename"},
    {YRLFileMethod::copy, "copy"},
}};

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

std::string_view rawValue(YRLFileMethod method) {
  for (const auto& [m, name] : kMethodNames)
    if (m == method) return name;
  return "getUri";
}

YRLFileMethod makeFileMethod(std::string_view methodName) {
  for (const auto& [m, name] : kMethodNames)
    if (name == methodName) return m;
  return YRLFileMethod::getUri;
}

FilesystemError FilesystemError::fromLibrary(const YRLFILEFailure& failure, YRLFileMethod method,
                                             const std::string& path) {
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
  return operationFailed(method, failure);
}

int FilesystemError::number() const {
  return std::visit(Overloaded{
                        [](const InvalidInput&) { return 5; },
                        [](const InvalidPath&) { return 6; },
                        [](const FileNotFound&) { return 8; },
                        [](const DirectoryAlreadyExists&) { return 10; },
                        [](const OperationFailed&) { return 13; },
                        [](const BridgeNotInitialised&) { return 4; },
                        [](const ParentDirectoryMissing&) { return 11; },
                        [](const CannotDeleteChildren&) { return 12; },
                    },
                    storage_);
}

std::string FilesystemError::code() const {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04d", number());
  return std::string("ZR-PLUG-FILE-") + digits;
}

std::string FilesystemError::message() const {
  return std::visit(
      Overloaded{
          [](const InvalidInput& e) {
            return "The '" + std::string(rawValue(e.method)) + "' input parameters aren't valid.";
          },
          [](const InvalidPath& e) {
            std::string text = "Invalid ";
            if (!e.path.empty()) text += "'" + e.path + "' ";
            text += "path";
            text += e.error ? ": " + description(*e.error) : std::string(".");
            return text;
          },
          [](const FileNotFound& e) {
            std::string text = "'" + std::string(rawValue(e.method)) + "' failed because file";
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
      },
      storage_);
}
