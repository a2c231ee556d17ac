// The headless page: JSON lines on stdout for answers, events, DOM events
// and scripts; scripts evaluate to canned results set by control lines.
#pragma once

#include <atomic>
#include <cstdio>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host/page_connection.h"
#include "platform/dispatch/mutex.h"

// Serialises whole lines to one FILE, so lines from many threads never mix.
// Lines written on a queue that flushes when idle (the bridge's call queue)
// gather and go out in one write when that queue runs dry or the batch is
// full; lines from any other thread go out at once, after what was waiting,
// so order is kept and nothing waits while the host is quiet.
class LineWriter {
 public:
  explicit LineWriter(FILE* out) : out_(out) {}
  ~LineWriter();
  // While output waits for the page to read it, the host goes on taking in
  // what the page writes on `inputFd`, on `queue` (the queue that reads
  // input): a page that writes its calls before it reads the answers never
  // waits on a host that waits on it. `takeIn` reads once; false when
  // input has ended or is not being read now. Set once, before that queue
  // writes; `thread` is the queue's thread.
  void takeInputWhileWaiting(std::thread::id thread, int inputFd, std::function<bool()> takeIn);
  // From the end of input on, every write blocks as before (the queue may
  // go away before the writer).
  void stopTakingInput() { inputThread_.store(std::thread::id(), std::memory_order_release); }
  void write(const ScriptObject& message);
  // A call's answer, serialised straight from the answer.
  // With `page`, each answer line names its page after the id.
  void writeAnswer(const ScriptObject& callbackId, const CallAnswer& answer, std::optional<size_t> page = std::nullopt);
  // A resolve with `data` plus `key`, the text written out as it is made.
  void writeStreamedAnswer(const ScriptObject& callbackId, const ScriptObject& data, const std::string& key,
                           StreamedText& text, std::optional<size_t> page = std::nullopt);
  void writeRaw(const std::string& line);
  // Writes out the lines gathered so far.
  void flush();
  // Bytes written that the reader has not read yet: those in a write still
  // going on or gathered, and those in the pipe or socket (any thread,
  // never blocks).
  size_t unreadBytes() const;

 private:
  template <class Serialize>
  void writeWith(Serialize serialize);
  // An answer whose data ends with a long text: `whole`, or the pieces.
  void writeLongText(const ScriptObject& callbackId, const ScriptObject& data, const std::string& key,
                     std::string_view whole, StreamedText* pieces, std::optional<size_t> page);
  void emit(const char* data, size_t size) REQUIRES(mutex_);
  void emitTakingInput(const char* data, size_t size) REQUIRES(mutex_);
  void emitPendingLocked() REQUIRES(mutex_);
  dispatch::Mutex mutex_;
  FILE* out_;
  // The output without blocking (a pipe opened again, or a socket), for
  // the input queue's writes.
  int nonBlockingOut_ = -1;
  bool outIsSocket_ = false;
  std::atomic<std::thread::id> inputThread_{};
  int inputFd_ = -1;
  std::function<bool()> takeIn_;
  std::string pending_ GUARDED_BY(mutex_);
  std::atomic<size_t> unsent_{0};  // in a write under way, or gathered
};

// Canned script results: the first rule whose text occurs in the script wins.
class ScriptResults {
 public:
  void set(const std::string& match, ScriptObject result);
  void setDefault(ScriptObject result) {
    dispatch::MutexLock l(mutex_);
    default_ = std::move(result);
  }
  void clear();
  ScriptObject resultFor(const std::string& script) const;
  std::vector<std::string> evaluated() const;
  void recordEvaluated(const std::string& script);

 private:
  mutable dispatch::Mutex mutex_;
  std::vector<std::pair<std::string, ScriptObject>> rules_ GUARDED_BY(mutex_);
  ScriptObject default_ GUARDED_BY(mutex_);
  std::vector<std::string> evaluated_ GUARDED_BY(mutex_);
};

// One page's connection. Every line it writes carries "page": its index
// (0 for the first window scene's page, then in connection order), so the
// lines of several pages can be told apart.
class HeadlessConnection final : public PageConnection {
 public:
  HeadlessConnection(std::shared_ptr<LineWriter> writer, std::shared_ptr<ScriptResults> results, size_t page);
  void send(const ScriptObject& message) override;
  void sendAnswer(const ScriptObject& callbackId, const CallAnswer& answer) override;
  void sendStreamedAnswer(const ScriptObject& callbackId, const ScriptObject& data, const std::string& key,
                          StreamedText& text) override;
  void fireDomEvent(const std::string& name, const std::string& target,
                    const std::optional<std::string>& data) override;
  std::shared_ptr<webkit::ScriptBackend> scriptBackend() override { return backend_; }
  size_t unreadBytes() const override { return writer_->unreadBytes(); }
  size_t page() const { return page_; }

 private:
  std::shared_ptr<LineWriter> writer_;
  size_t page_;
  std::shared_ptr<webkit::ScriptBackend> backend_;
};
