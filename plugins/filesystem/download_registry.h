// The downloads that carry a page-given "id", while they run, so that
// "cancelDownload" can end one. Owned by LegacyFilesystemImplementation and
// shared with each such download's completion handler, which takes its
// entry out before it answers, so the id is free again once the page hears.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/foundation/url_session.h"

class DownloadRegistry {
 public:
  // Set once the page cancelled this download; read by its completion handler.
  using CancelFlag = std::shared_ptr<std::atomic<bool>>;

  // False when a running download already has the id.
  bool add(const std::string& id, const std::shared_ptr<foundation::URLSessionDownloadTask>& task,
           const CancelFlag& cancelled);
  // Takes the entry out, if it is still that download's.
  void remove(const std::string& id, const CancelFlag& cancelled);
  // Ends the running download with that id; false when there is none.
  bool cancel(const std::string& id);

 private:
  struct Entry {
    std::weak_ptr<foundation::URLSessionDownloadTask> task;
    CancelFlag cancelled;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> running_;
};

inline constexpr const char* kDownloadCancelledCode = "DOWNLOAD_CANCELLED";
inline constexpr const char* kDownloadCancelledMessage = "The download was cancelled";
