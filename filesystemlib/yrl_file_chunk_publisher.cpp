#include "filesystemlib/yrl_file_chunk_publisher.h"

#include <sys/stat.h>
#include <unistd.h>

#include <limits>

void YRLFILEChunkPublisher::receive(SubscriberPtr subscriber) {
  auto subscription = std::make_shared<YRLFILEChunkSubscription>(*this, subscriber);
  subscriber->receiveSubscription(subscription);
}

YRLFILEChunkSubscription::YRLFILEChunkSubscription(const YRLFILEChunkPublisher& publisher,
                                                   std::shared_ptr<YRLFILEChunkSubscriber> subscriber)
    : chunkSize_(publisher.chunkSize),
      encoding_(publisher.encoding),
      offset_(publisher.offset),
      length_(publisher.length),
      subscriber_(std::move(subscriber)) {
  // The error is dropped on purpose: it surfaces as notAbleToReadFile.
  if (publisher.open) {
    if (auto handle = publisher.open()) fileHandle_.emplace(std::move(*handle));
  } else if (auto handle = foundation::FileHandle::forReadingFromURL(publisher.url)) {
    fileHandle_.emplace(std::move(*handle));
  }
  if (fileHandle_) {
    uint8_t mark[2];
    bigEndian_ =
        ::pread(fileHandle_->fileDescriptor(), mark, 2, 0) == 2 && foundation::utf16ByteOrderMark(mark).value_or(false);
  }
}

YRLFILEChunkSubscription::~YRLFILEChunkSubscription() {
  if (fileHandle_) fileHandle_->closeFile();
}

void YRLFILEChunkSubscription::cancel() {
  cancelled_ = true;
  if (fileHandle_) fileHandle_->closeFile();
  fileHandle_.reset();
}

void YRLFILEChunkSubscription::finish(YRLFILEChunkCompletion completion) {
  isCompleted_ = true;
  subscriber_->receiveCompletion(std::move(completion));
}

void YRLFILEChunkSubscription::request(foundation::Demand demand) {
  // A request from inside a value callback is covered by the loop already running.
  if (reading_) return;
  // The subscriber may drop its last reference from inside a callback.
  auto self = shared_from_this();
  if (!fileHandle_ || isCompleted_) {
    subscriber_->receiveCompletion(YRLFILEChunkCompletion::failure(YRLFILEChunkPublisherError::notAbleToReadFile()));
    return;
  }
  atFileStart_ = offset_ < 1;
  if (offset_ >= 1) {
    // Past the end reads nothing, however far past: the seek stops at the end.
    uint64_t target = static_cast<uint64_t>(offset_);
    struct stat st;
    if (fstat(fileHandle_->fileDescriptor(), &st) == 0 && S_ISREG(st.st_mode) &&
        target > static_cast<uint64_t>(st.st_size))
      target = static_cast<uint64_t>(st.st_size);
    if (auto sought = fileHandle_->seekToOffset(target); !sought) {
      finish(YRLFILEChunkCompletion::failure(sought.error()));
      return;
    }
  }
  int64_t remaining = length_ > 0 ? length_ : std::numeric_limits<int64_t>::max();
  for (;;) {
    // Demand is not counted down: one positive request delivers the whole range.
    if (!demand.isGreaterThanNone()) return;
    int64_t n = length_ > 0 && remaining < chunkSize_ ? remaining : chunkSize_;
    if (n < 1) break;
    auto e = encoding_.stringEncoding();
    std::optional<YRLFILEEncodingValueMapper> value;
    if (e && foundation::bytesAreText(platformEncoding(*e))) {
      // Read straight into the chunk's text and check it there: one buffer.
      auto text = fileHandle_->readStringUpToCount(static_cast<uint64_t>(n));
      if (!text) {
        finish(YRLFILEChunkCompletion::failure(text.error()));
        return;
      }
      if (text->empty()) break;
      remaining -= static_cast<int64_t>(text->size());
      if (!foundation::isValidText({reinterpret_cast<const uint8_t*>(text->data()), text->size()},
                                   platformEncoding(*e))) {
        finish(YRLFILEChunkCompletion::failure(YRLFILEChunkPublisherError::cantEncodeData(*e)));
        return;
      }
      value = YRLFILEEncodingValueMapper::string(*e, std::move(*text));
    } else {
      auto bytes = fileHandle_->readUpToCount(static_cast<uint64_t>(n));
      if (!bytes) {
        finish(YRLFILEChunkCompletion::failure(bytes.error()));
        return;
      }
      if (bytes->empty()) break;
      remaining -= static_cast<int64_t>(bytes->size());
      if (e) {
        // Only the file's first two bytes can be a mark; later a U+FEFF is text.
        std::span<const uint8_t> units(*bytes);
        if (atFileStart_ && foundation::utf16ByteOrderMark(units)) units = units.subspan(2);
        atFileStart_ = false;
        auto text = foundation::decodeUtf16(units, bigEndian_);
        if (!text) {
          finish(YRLFILEChunkCompletion::failure(YRLFILEChunkPublisherError::cantEncodeData(*e)));
          return;
        }
        value = YRLFILEEncodingValueMapper::string(*e, std::move(*text));
      } else {
        value = YRLFILEEncodingValueMapper::byteBuffer(std::move(*bytes));
      }
    }
    reading_ = true;
    subscriber_->receiveValue(std::move(*value));
    reading_ = false;
    // Cancelled from inside the callback: stop quietly.
    if (cancelled_ || !fileHandle_) return;
  }
  finish(YRLFILEChunkCompletion::finished());
}
