#include "filesystemlib/yrl_file_chunk_publisher.h"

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
  if (auto handle = foundation::FileHandle::forReadingFromURL(publisher.url)) fileHandle_.emplace(std::move(*handle));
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
  if (offset_ >= 1) {
    if (auto sought = fileHandle_->seekToOffset(static_cast<uint64_t>(offset_)); !sought) {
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
        auto text = foundation::decodeText(*bytes, platformEncoding(*e));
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
