// The chunked reader: a publisher describing a file (or a byte range of it)
// and, per attached subscriber, a subscription that opens the file and, on a
// request with positive demand, reads it in bounded chunks and sends each one
// (bytes, or text decoded chunk by chunk) followed by one completion. Holds at
// most one chunk in memory. Runs synchronously on the requesting thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "filesystemlib/yrl_file_errors.h"
#include "filesystemlib/yrl_file_types.h"
#include "platform/foundation/file_handle.h"
#include "platform/foundation/publisher.h"
#include "platform/foundation/url.h"

using YRLFILEChunkSubscriber = foundation::Subscriber<YRLFILEEncodingValueMapper, YRLFILEFailure>;
using YRLFILEChunkCompletion = foundation::Completion<YRLFILEFailure>;

class YRLFILEChunkPublisher final : public foundation::Publisher<YRLFILEEncodingValueMapper, YRLFILEFailure> {
 public:
  // offset 0 or below: from the start; length 0 or below: to the end. The
  // chunk size is used as given; 0 or below reads nothing.
  YRLFILEChunkPublisher(foundation::URL url, int64_t chunkSize, YRLFILEEncoding encoding, int64_t offset,
                        int64_t length)
      : url(std::move(url)), chunkSize(chunkSize), encoding(encoding), offset(offset), length(length) {}
  // Opens the file with `open` instead of by its URL (the file manager opens
  // it beneath its root); absent means it did not open.
  using Opener = std::function<std::optional<foundation::FileHandle>()>;
  YRLFILEChunkPublisher(foundation::URL url, int64_t chunkSize, YRLFILEEncoding encoding, int64_t offset,
                        int64_t length, Opener open)
      : url(std::move(url)),
        chunkSize(chunkSize),
        encoding(encoding),
        offset(offset),
        length(length),
        open(std::move(open)) {}

  // Opens the file for this subscriber (a failure shows at its first request)
  // and hands it its subscription. Reads nothing itself.
  void receive(SubscriberPtr subscriber) override;

  const foundation::URL url;
  const int64_t chunkSize;
  const YRLFILEEncoding encoding;
  const int64_t offset;
  const int64_t length;
  const Opener open;
};

class YRLFILEChunkSubscription final : public foundation::Subscription,
                                       public std::enable_shared_from_this<YRLFILEChunkSubscription> {
 public:
  YRLFILEChunkSubscription(const YRLFILEChunkPublisher& publisher, std::shared_ptr<YRLFILEChunkSubscriber> subscriber);
  ~YRLFILEChunkSubscription() override;

  // Demand 0 seeks (when there is an offset) and reads nothing; any positive
  // demand reads through to the end of the range and finishes. A request once
  // the stream has ended, or when the file did not open or after cancel,
  // fails with notAbleToReadFile.
  void request(foundation::Demand demand) override;
  // Closes the file; no completion is sent and later requests fail.
  void cancel() override;

  bool isCompleted() const { return isCompleted_; }
  bool hasFileHandle() const { return fileHandle_.has_value(); }

 private:
  void finish(YRLFILEChunkCompletion completion);

  std::optional<foundation::FileHandle> fileHandle_;
  const int64_t chunkSize_;
  const YRLFILEEncoding encoding_;
  const int64_t offset_;
  const int64_t length_;
  std::shared_ptr<YRLFILEChunkSubscriber> subscriber_;
  bool isCompleted_ = false;
  // UTF-16: the byte order, fixed once from the file's first bytes, and
  // whether the next chunk starts at the file's start (where a mark is one).
  bool bigEndian_ = false;
  bool atFileStart_ = false;
  bool reading_ = false;
  bool cancelled_ = false;
};
