/*
 * Exercises the chunked reader with a subscriber that records what it receives. A publisher comes
 * from the manager, so the file must exist at that point, while the file is opened for reading
 * only when a recorder attaches. Delivery is synchronous: once a request with positive demand
 * returns, all its values and the completion are already recorded, which is why the tests need no
 * waiting. Tests that must act before the first read attach with no initial demand and call
 * request themselves.
 */
#include "filesystemlib/yrl_file_chunk_publisher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "filesystemlib/yrl_test_fixture.h"

namespace {

// Keeps every value and completion; asks for `initial` on attachment.
class Recorder : public YRLFILEChunkSubscriber {
 public:
  // With the default demand the whole read happens during attachment; nullopt leaves the first
  // request to the test.
  explicit Recorder(std::optional<foundation::Demand> initial = foundation::Demand::unlimited()) : initial_(initial) {}
  void receiveSubscription(std::shared_ptr<foundation::Subscription> s) override {
    // Stored before the request, because values arrive before request returns and onValue may need
    // the subscription.
    subscription = s;
    if (initial_) s->request(*initial_);
  }
  foundation::Demand receiveValue(YRLFILEEncodingValueMapper value) override {
    values.push_back(std::move(value));
    // Runs after the value is stored, so a callback that cancels still leaves its own chunk on
    // record.
    if (onValue) onValue();
    // The subscription ignores this returned demand, so answering none does not hold back later
    // chunks.
    return foundation::Demand::none();
  }
  void receiveCompletion(YRLFILEChunkCompletion completion) override { completions.push_back(std::move(completion)); }

  // Chunks as text (bytes or decoded text alike).
  std::vector<std::string> chunks() const {
    std::vector<std::string> out;
    for (const auto& v : values) {
      if (const auto* b = v.asByteBuffer()) out.emplace_back(b->value.begin(), b->value.end());
      if (const auto* s = v.asString()) out.push_back(s->value);
    }
    return out;
  }
  // An empty result means that no completion arrived, which is how the tests tell a quiet stop
  // from an end or a failure.
  std::vector<std::string> outcomes() const {
    std::vector<std::string> out;
    for (const auto& c : completions) out.push_back(c.isFinished() ? "finished" : description(*c.error()));
    return out;
  }

  std::shared_ptr<foundation::Subscription> subscription;
  std::vector<YRLFILEEncodingValueMapper> values;
  std::vector<YRLFILEChunkCompletion> completions;
  std::function<void()> onValue;

 private:
  std::optional<foundation::Demand> initial_;
};

class YRLFILEChunkTest : public YRLFILEContainerTest {
 protected:
  // The default offset 0 and length -1 stand for the whole file. A refusal by the manager fails
  // the test and gives null.
  std::shared_ptr<YRLFILEChunkPublisher> publisher(const std::string& name, YRLFILEEncoding enc, int64_t chunk,
                                                   int64_t offset = 0, int64_t length = -1) {
    auto made = manager.readFileInChunks(docURL(name), enc, chunk, offset, length);
    EXPECT_TRUE(made);
    return made ? *made : nullptr;
  }
  std::shared_ptr<Recorder> attach(YRLFILEChunkPublisher& p,
                                   std::optional<foundation::Demand> initial = foundation::Demand::unlimited()) {
    auto r = std::make_shared<Recorder>(initial);
    p.receive(r);
    // Kept so that TearDown can break the reference cycle; recorders made without attach must do
    // that themselves.
    attached_.push_back(r);
    return r;
  }
  // A recorder and its subscription hold each other; cut the pair apart so
  // LeakSanitizer sees only real leaks.
  void TearDown() override {
    for (auto& r : attached_) r->subscription.reset();
    YRLFILEContainerTest::TearDown();
  }

 private:
  std::vector<std::shared_ptr<Recorder>> attached_;
};

// Covers how chunk size, offset and length combine. For chunk 2, offset 3 and length 5 the range
// is "34567", delivered as 2, 2 and 1 bytes because the last read is cut to what remains of the
// length.
TEST_F(YRLFILEChunkTest, ChunkArithmetic) {
  write("Documents/ten.bin", "0123456789");
  write("Documents/empty.bin", "");
  using V = std::vector<std::string>;
  // As a chunk size or a length, the largest value must neither overflow nor keep the ten bytes
  // from arriving.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* file;
    int64_t chunk, offset, length;
    V expected;
  } cases[] = {
      {"ten.bin", 4, 0, -1, {"0123", "4567", "89"}},
      {"ten.bin", 2, 3, 5, {"34", "56", "7"}},
      {"ten.bin", 4, 20, -1, {}},
      {"ten.bin", 4, 8, 100, {"89"}},
      {"ten.bin", 0, 0, -1, {}},
      {"ten.bin", -3, 0, -1, {}},
      {"ten.bin", 10, -1, 0, {"0123456789"}},
      {"ten.bin", kMax, 0, -1, {"0123456789"}},
      {"ten.bin", 3, 0, kMax, {"012", "345", "678", "9"}},
      {"empty.bin", 4, 0, -1, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.file << " chunk " << c.chunk << " offset " << c.offset << " length "
                                    << c.length);
    auto p = publisher(c.file, kBytes, c.chunk, c.offset, c.length);
    ASSERT_TRUE(p);
    auto r = attach(*p);
    EXPECT_EQ(r->chunks(), c.expected);
    // Even a chunk size of 0 or -3 and an offset past the end finish normally, with exactly one
    // completion.
    EXPECT_THAT(r->outcomes(), testing::ElementsAre("finished"));
  }
}

TEST_F(YRLFILEChunkTest, TextChunksDecodeOnTheirOwn) {
  write("Documents/accent.txt", "a\xC3\xA9");
  // The text is three bytes, 61 C3 A9. A chunk of two ends between C3 and A9, and since nothing is
  // carried over to the next chunk, the first one already fails and no value is sent.
  auto cut = attach(*publisher("accent.txt", kUtf8, 2));
  EXPECT_TRUE(cut->values.empty());
  EXPECT_THAT(cut->outcomes(), testing::ElementsAre("Can't encode data using encoding .utf8."));
  // A decoding failure ends the stream for good, unlike a file that did not open.
  EXPECT_TRUE(std::dynamic_pointer_cast<YRLFILEChunkSubscription>(cut->subscription)->isCompleted());

  // Three bytes hold the whole character, so the same file decodes.
  auto whole = attach(*publisher("accent.txt", kUtf8, 3));
  EXPECT_THAT(whole->chunks(), testing::ElementsAre("a\xC3\xA9"));
  EXPECT_EQ(whole->values[0], YRLFILEEncodingValueMapper::string(YRLFILEStringEncoding::utf8, "a\xC3\xA9"));
}

TEST_F(YRLFILEChunkTest, DemandZeroWaitsAndAnyPositiveDemandReadsEverything) {
  write("Documents/ten.bin", "0123456789");
  // Offset 2 leaves eight bytes, which chunks of four split into "2345" and "6789".
  auto p = publisher("ten.bin", kBytes, 4, 2, -1);
  auto r = attach(*p, std::nullopt);
  r->subscription->request(foundation::Demand::none());
  EXPECT_TRUE(r->values.empty());
  EXPECT_TRUE(r->completions.empty());
  // A demand of one still delivers both chunks, as demand is tested for being positive and not
  // counted down.
  r->subscription->request(foundation::Demand::max(1));
  EXPECT_THAT(r->chunks(), testing::ElementsAre("2345", "6789"));
  EXPECT_THAT(r->outcomes(), testing::ElementsAre("finished"));
  // After the end every request fails and changes nothing.
  r->subscription->request(foundation::Demand::unlimited());
  // The late request adds a failure after the earlier "finished"; the first outcome stays.
  EXPECT_THAT(r->outcomes(), testing::ElementsAre("finished", "Can't read file."));
  EXPECT_EQ(r->values.size(), 2u);
}

TEST_F(YRLFILEChunkTest, FileGoneBeforeAttachingFailsAtTheFirstRequest) {
  write("Documents/ten.bin", "0123456789");
  auto p = publisher("ten.bin", kBytes, 4);  // exists now; opened only on attach
  std::filesystem::remove(docs + "/ten.bin");
  auto r = attach(*p);
  EXPECT_TRUE(r->values.empty());
  EXPECT_THAT(r->outcomes(), testing::ElementsAre("Can't read file."));
  // The refusal goes straight to the subscriber without passing through finish, so the
  // subscription does not count as completed.
  EXPECT_FALSE(std::dynamic_pointer_cast<YRLFILEChunkSubscription>(r->subscription)->isCompleted());
}

TEST_F(YRLFILEChunkTest, FoldersAreRefusedAndFarOffsetsEndAtTheEnd) {
  // What is not a regular file is refused before any chunk is read.
  mkdir("Documents/folder");
  // The manager itself refuses the folder, so no publisher is made.
  auto folder = manager.readFileInChunks(docURL("folder/"), kBytes, 4, 0, -1);
  ASSERT_FALSE(folder);
  EXPECT_TRUE(std::holds_alternative<foundation::Error>(folder.error()));
  EXPECT_NE(description(folder.error()).find("Is a directory"), std::string::npos) << description(folder.error());

  // An offset however far past the end reads nothing and finishes.
  write("Documents/ten.bin", "0123456789");
  // The offset is cut to the file size of 10 before seeking, so the first read is empty and ends
  // the stream.
  auto seek = attach(*publisher("ten.bin", kBytes, 4, std::numeric_limits<int64_t>::max(), -1));
  EXPECT_TRUE(seek->values.empty());
  EXPECT_THAT(seek->outcomes(), testing::ElementsAre("finished"));
  EXPECT_TRUE(std::dynamic_pointer_cast<YRLFILEChunkSubscription>(seek->subscription)->isCompleted());
}

TEST_F(YRLFILEChunkTest, CancelClosesQuietly) {
  write("Documents/ten.bin", "0123456789");
  auto p = publisher("ten.bin", kBytes, 2);
  auto waiting = attach(*p, std::nullopt);
  // Cancelling before any request sends nothing; only the request after it reports that the file
  // can't be read.
  waiting->subscription->cancel();
  EXPECT_TRUE(waiting->completions.empty());
  waiting->subscription->request(foundation::Demand::unlimited());
  EXPECT_TRUE(waiting->values.empty());
  EXPECT_THAT(waiting->outcomes(), testing::ElementsAre("Can't read file."));

  // Cancelling from inside a value stops delivery without a completion.
  auto r = std::make_shared<Recorder>(std::nullopt);
  // This runs inside the read loop, which checks for cancellation after each value and leaves
  // without a completion.
  r->onValue = [&] { r->subscription->cancel(); };
  p->receive(r);
  r->subscription->request(foundation::Demand::unlimited());
  EXPECT_THAT(r->chunks(), testing::ElementsAre("01"));
  EXPECT_TRUE(r->completions.empty());
  // This recorder did not go through attach, so its cycle with the subscription is cut by hand.
  r->onValue = nullptr;
  r->subscription.reset();
}

// Each subscriber gets its own subscription and file handle, so a second reader starts at the
// beginning although the first has reached the end.
TEST_F(YRLFILEChunkTest, SubscribersReadIndependentlyAndSinkGetsEverythingAtOnce) {
  write("Documents/ten.bin", "0123456789");
  auto p = publisher("ten.bin", kBytes, 6);
  auto first = attach(*p);
  std::vector<std::string> seen;
  std::vector<bool> finished;
  // The sink asks for everything as it attaches, so both vectors are filled when this statement
  // ends.
  auto sink = foundation::sink<YRLFILEEncodingValueMapper, YRLFILEFailure>(
      *p, [&](YRLFILEChunkCompletion c) { finished.push_back(c.isFinished()); },
      [&](YRLFILEEncodingValueMapper v) {
        seen.emplace_back(v.asByteBuffer()->value.begin(), v.asByteBuffer()->value.end());
      });
  EXPECT_THAT(first->chunks(), testing::ElementsAre("012345", "6789"));
  EXPECT_THAT(seen, testing::ElementsAre("012345", "6789"));
  EXPECT_THAT(finished, testing::ElementsAre(true));
}

}  // namespace
