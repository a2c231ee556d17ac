#include "host/headless/headless_connection.h"

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "host/bridge_host.h"
#include "platform/dispatch/main_queue.h"
#include "platform/dispatch/mutex.h"
#include "plugin/message_codec.h"
#include "plugin/plugin_call.h"

namespace {
// Lines gather up to this size; a larger line goes out on its own.
constexpr size_t kBatchBytes = size_t(64) << 10;
}  // namespace

LineWriter::~LineWriter() {
  flush();
  if (nonBlockingOut_ >= 0 && !outIsSocket_) ::close(nonBlockingOut_);
}

void LineWriter::takeInputWhileWaiting(std::thread::id thread, int inputFd, std::function<bool()> takeIn) {
  int fd = out_ ? ::fileno(out_) : -1;
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) return;
  if (S_ISFIFO(info.st_mode)) {
    // A description of its own, so the flag does not reach whoever else
    // holds the pipe.
    nonBlockingOut_ = ::open(("/proc/self/fd/" + std::to_string(fd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  } else if (S_ISSOCK(info.st_mode)) {
    nonBlockingOut_ = fd;
    outIsSocket_ = true;
  }
  if (nonBlockingOut_ < 0) return;
  inputFd_ = inputFd;
  takeIn_ = std::move(takeIn);
  inputThread_.store(thread, std::memory_order_release);
}

// Writes all of it; while the page is not reading, takes in its input.
// A page that has gone (EPIPE) gets nothing more, as with fwrite.
void LineWriter::emitTakingInput(const char* data, size_t size) {
  std::fflush(out_);
  bool input = true;
  while (size > 0) {
    ssize_t n = outIsSocket_ ? ::send(nonBlockingOut_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL)
                             : ::write(nonBlockingOut_, data, size);
    if (n > 0) {
      data += n;
      size -= static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return;
    pollfd fds[2] = {{nonBlockingOut_, POLLOUT, 0}, {input ? inputFd_ : -1, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) input = takeIn_();
  }
}

// On a queue that flushes when idle the line is made in place among the
// gathered ones; elsewhere in one scratch line per thread, kept between
// messages unless it held a large one.
template <class Serialize>
void LineWriter::writeWith(Serialize serialize) {
  if (dispatch::SerialQueue::currentFlushesWhenIdle()) {
    dispatch::MutexLock lock(mutex_);
    if (pending_.capacity() < kBatchBytes) pending_.reserve(kBatchBytes);
    const size_t before = pending_.size();
    try {
      serialize(pending_);
    } catch (...) {
      pending_.resize(before);
      throw;
    }
    pending_ += '\n';
    if (pending_.size() <= kBatchBytes) {
      unsent_.fetch_add(pending_.size() - before);
      return;
    }
    // Past the batch: what was gathered goes first, then this line alone.
    std::string line(pending_, before);
    pending_.resize(before);
    emitPendingLocked();
    if (pending_.capacity() > 2 * kBatchBytes) std::string().swap(pending_);
    emit(line.data(), line.size());
    return;
  }
  thread_local std::string line;
  line.clear();
  serialize(line);
  line += '\n';
  writeRaw(line);
  if (line.capacity() > kBatchBytes) std::string().swap(line);
}

void LineWriter::write(const ScriptObject& message) {
  writeWith([&](std::string& line) { serializeMessageAppend(message, line); });
}

void LineWriter::writeAnswer(const ScriptObject& callbackId, const CallAnswer& answer, std::optional<size_t> page) {
  // A long text at the end of the data (a file, a chunk of one) is written
  // from where it lies instead of being copied into the line.
  if (answer.success && answer.data && answer.data->is_object() && !answer.data->empty()) {
    const auto& members = answer.data->get_ref<const ScriptObject::object_t&>();
    const auto& last = members.back();
    if (last.second.is_string() && last.second.get_ref<const std::string&>().size() >= kBatchBytes) {
      ScriptObject rest = ScriptObject::object();
      for (auto it = members.begin(); it + 1 != members.end(); ++it) rest[it->first] = it->second;
      return writeLongText(callbackId, rest, last.first, last.second.get_ref<const std::string&>(), nullptr, page);
    }
  }
  writeWith([&](std::string& line) { serializeAnswerAppend(callbackId, answer, line, page); });
}

// The line is written piece by piece as the text is made, so the host holds
// one piece, not the whole text. Should the text fail part way, the line is
// cut off unfinished (the page cannot take it for an answer) and the call's
// rejection follows on a line of its own.
void LineWriter::writeStreamedAnswer(const ScriptObject& callbackId, const ScriptObject& data, const std::string& key,
                                     StreamedText& text, std::optional<size_t> page) {
  writeLongText(callbackId, data, key, {}, &text, page);
}

void LineWriter::writeLongText(const ScriptObject& callbackId, const ScriptObject& data, const std::string& key,
                               std::string_view whole, StreamedText* pieces, std::optional<size_t> page) {
  // JSON pieces are the value itself; any other are a string's characters.
  const bool json = pieces && pieces->isJson();
  std::string head;
  appendStreamedAnswerHead(callbackId, page, data, key, json, head);

  // A short value (a small listing, a small file) is gathered into one line
  // that goes out among the others, as a plain answer would, not in writes
  // of its own.
  bool ended = false;
  std::string piece, scratch;
  if (pieces) {
    while (head.size() < kBatchBytes && !ended) {
      if (json) {
        ended = !pieces->next(head);
        continue;
      }
      ended = !pieces->next(piece);
      if (!ended) head.append(escapedStringBody(piece, scratch));
      piece.clear();
    }
    if (ended && !pieces->failure()) {
      head.append(streamedAnswerTail(json)).append("\n");
      return writeRaw(head);
    }
  }

  dispatch::MutexLock lock(mutex_);
  emitPendingLocked();
  emit(head.data(), head.size());
  if (!pieces) {
    auto body = escapedStringBody(whole, scratch);
    emit(body.data(), body.size());
  } else {
    while (!ended && pieces->next(piece)) {
      auto body = json ? std::string_view(piece) : escapedStringBody(piece, scratch);
      emit(body.data(), body.size());
      piece.clear();
    }
    if (auto failed = pieces->failure()) {
      std::string reject = "\n";
      serializeAnswerAppend(callbackId, CallAnswer{false, std::nullopt, failed->message, failed->code, std::nullopt},
                            reject, page);
      reject += '\n';
      emit(reject.data(), reject.size());
      return;
    }
  }
  std::string tail(streamedAnswerTail(json));
  tail += '\n';
  emit(tail.data(), tail.size());
}

void LineWriter::emit(const char* data, size_t size) {
  unsent_.fetch_add(size);
  if (inputThread_.load(std::memory_order_acquire) == std::this_thread::get_id()) {
    emitTakingInput(data, size);
  } else {
    std::fwrite(data, 1, size, out_);
    std::fflush(out_);
  }
  unsent_.fetch_sub(size);
}

size_t LineWriter::unreadBytes() const {
  size_t unread = unsent_.load();
  int fd = ::fileno(out_);
  struct stat info;
  if (fd < 0 || ::fstat(fd, &info) != 0) return unread;
  int queued = 0;
  // A pipe tells what waits in it from either end; a socket what it has
  // not yet sent or had acknowledged.
  if (S_ISFIFO(info.st_mode) && ::ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) unread += size_t(queued);
  if (S_ISSOCK(info.st_mode) && ::ioctl(fd, SIOCOUTQ, &queued) == 0 && queued > 0) unread += size_t(queued);
  return unread;
}

void LineWriter::emitPendingLocked() {
  if (pending_.empty()) return;
  size_t gathered = pending_.size();
  emit(pending_.data(), pending_.size());
  unsent_.fetch_sub(gathered);
  pending_.clear();
}

void LineWriter::writeRaw(const std::string& line) {
  dispatch::MutexLock lock(mutex_);
  if (dispatch::SerialQueue::currentFlushesWhenIdle() && pending_.size() + line.size() <= kBatchBytes) {
    if (pending_.capacity() < kBatchBytes) pending_.reserve(kBatchBytes);
    pending_ += line;
    unsent_.fetch_add(line.size());
    return;
  }
  emitPendingLocked();
  emit(line.data(), line.size());
}

void LineWriter::flush() {
  dispatch::MutexLock lock(mutex_);
  emitPendingLocked();
}

void ScriptResults::set(const std::string& match, ScriptObject result) {
  dispatch::MutexLock lock(mutex_);
  for (auto& rule : rules_) {
    if (rule.first == match) {
      rule.second = std::move(result);
      return;
    }
  }
  rules_.emplace_back(match, std::move(result));
}

void ScriptResults::clear() {
  dispatch::MutexLock lock(mutex_);
  rules_.clear();
  default_ = nullptr;
}

ScriptObject ScriptResults::resultFor(const std::string& script) const {
  dispatch::MutexLock lock(mutex_);
  for (const auto& [match, result] : rules_)
    if (script.find(match) != std::string::npos) return result;
  return default_;
}

std::vector<std::string> ScriptResults::evaluated() const {
  dispatch::MutexLock lock(mutex_);
  return evaluated_;
}

void ScriptResults::recordEvaluated(const std::string& script) {
  dispatch::MutexLock lock(mutex_);
  evaluated_.push_back(script);
  if (evaluated_.size() > 256) evaluated_.erase(evaluated_.begin());
}

namespace {

// The message as one line with "page" after its first key, serialised
// straight from the message: an answer may hold a whole file.
std::string lineWithPage(const ScriptObject& message, size_t page) {
  std::string line;
  if (!message.is_object() || message.empty()) {
    line = "{\"page\":" + std::to_string(page) + "}\n";
    return line;
  }
  line += '{';
  bool first = true;
  for (const auto& [key, value] : message.items()) {
    if (!first) line += ',';
    serializeMessageAppend(ScriptObject(key), line);
    line += ':';
    serializeMessageAppend(value, line);
    if (first) line += ",\"page\":" + std::to_string(page);
    first = false;
  }
  line += "}\n";
  return line;
}

class HeadlessScriptBackend final : public webkit::ScriptBackend {
 public:
  HeadlessScriptBackend(std::shared_ptr<LineWriter> writer, std::shared_ptr<ScriptResults> results, size_t page)
      : writer_(std::move(writer)), results_(std::move(results)), page_(page) {}
  void evaluate(const std::string& script, webkit::ScriptCompletion completion) override {
    writer_->write(ScriptObject{{"script", script}, {"page", page_}});
    results_->recordEvaluated(script);
    auto result = results_->resultFor(script);
    // The page answers on a later turn, as a real web view does.
    dispatch::mainQueue().async([completion = std::move(completion), result] {
      if (result.is_null())
        completion(std::nullopt, std::nullopt);
      else
        completion(result, std::nullopt);
    });
  }

 private:
  std::shared_ptr<LineWriter> writer_;
  std::shared_ptr<ScriptResults> results_;
  size_t page_;
};
}  // namespace

HeadlessConnection::HeadlessConnection(std::shared_ptr<LineWriter> writer, std::shared_ptr<ScriptResults> results,
                                       size_t page)
    : writer_(writer),
      page_(page),
      backend_(std::make_shared<HeadlessScriptBackend>(writer, std::move(results), page)) {}

void HeadlessConnection::send(const ScriptObject& message) { writer_->writeRaw(lineWithPage(message, page_)); }

void HeadlessConnection::sendStreamedAnswer(const ScriptObject& callbackId, const ScriptObject& data,
                                            const std::string& key, StreamedText& text) {
  writer_->writeStreamedAnswer(callbackId, data, key, text, page_);
}

void HeadlessConnection::sendAnswer(const ScriptObject& callbackId, const CallAnswer& answer) {
  writer_->writeAnswer(callbackId, answer, page_);
}

void HeadlessConnection::fireDomEvent(const std::string& name, const std::string& target,
                                      const std::optional<std::string>& data) {
  ScriptObject message = {{"domEvent", name}, {"page", page_}, {"target", target}};
  if (data) message["data"] = *data;
  writer_->write(message);
}
