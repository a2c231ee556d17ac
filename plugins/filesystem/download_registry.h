// The downloads that carry a page-given "id", while they wait or run, so
// that "cancelDownload" can end one. Owned by LegacyFilesystemImplementation
// and shared with each such download's completion handler, which takes its
// entry out before it answers; a cancel answers only after that answer, so
// once the page hears of the cancel the id is free and nothing is left.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/mutex.h"
#include "platform/foundation/url_session.h"

class DownloadRegistry {
 public:
  // Set once the page cancelled this download; read by its completion handler.
  using CancelFlag = std::shared_ptr<std::atomic<bool>>;
  // Answers a cancel: true when it was the cancel that ended the download.
  using CancelAnswer = std::function<void(bool cancelled)>;
  // Takes a download still waiting for its turn out of the queue and
  // answers its call as cancelled; false once it has started.
  using Withdraw = std::function<bool()>;

  // False when a download with the id is waiting or running.
  bool add(const std::string& id, const CancelFlag& cancelled);
  // How a waiting download is taken out of its queue.
  void setWithdraw(const std::string& id, const CancelFlag& cancelled, Withdraw withdraw);
  // The download has started as `task`; one cancelled meanwhile ends at once.
  void started(const std::string& id, const CancelFlag& cancelled,
               const std::shared_ptr<foundation::URLSessionDownloadTask>& task);
  // Takes the entry out, if it is still that download's: the id is free
  // from here. Gives back the cancels waiting for its end, to be answered
  // once the download's call has been.
  [[nodiscard]] std::vector<CancelAnswer> remove(const std::string& id, const CancelFlag& cancelled);
  // Ends the download with that id, and answers once it has ended (from the
  // thread that ends it): false when there is none, when another cancel of
  // it is under way, or when it ended in another way first. A waiting one
  // is withdrawn (its Withdraw answers its call) and answered at once.
  void cancel(const std::string& id, CancelAnswer answer);

 private:
  struct Entry {
    CancelFlag cancelled;
    std::weak_ptr<foundation::URLSessionDownloadTask> task;
    Withdraw withdraw;
    bool started = false;
    std::vector<CancelAnswer> waitingCancels;
  };
  dispatch::Mutex mutex_;
  std::map<std::string, Entry> entries_ GUARDED_BY(mutex_);
};

inline constexpr const char* kDownloadCancelledCode = "DOWNLOAD_CANCELLED";
inline constexpr const char* kDownloadCancelledMessage = "The download was cancelled";
