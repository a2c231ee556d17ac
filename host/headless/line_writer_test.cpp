// The headless writer: streamed answers match the plain line, a failed stream
// cannot pass for an answer, and lines gathered on the call queue keep their
// order with lines from other threads.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/bridge_host.h"
#include "host/headless/headless_connection.h"
#include "platform/dispatch/main_queue.h"
#include "plugin/message_codec.h"

namespace {

// A scripted source that hands out its pieces one at a time. It can be read only once, since at_
// never goes back, so a test that needs the same text twice makes two of them.
class PiecesText final : public StreamedText {
 public:
  PiecesText(std::vector<std::string> pieces, std::optional<Failure> failure = std::nullopt)
      : pieces_(std::move(pieces)), failure_(std::move(failure)) {}
  bool next(std::string& out) override {
    if (at_ == pieces_.size()) return false;
    // Appends and leaves what is already in `out`, which value() relies on to join the pieces.
    out += pieces_[at_++];
    return true;
  }
  // The failure shows only after the last piece has been handed out, so a writer has already
  // received text by the time it learns of it.
  std::optional<Failure> failure() const override { return at_ == pieces_.size() ? failure_ : std::nullopt; }
  bool isJson() const override { return json_; }
  // Joins the pieces not yet read and parses them. The result is dereferenced unchecked, so this
  // suits only pieces that together form valid JSON.
  ScriptObject value() override {
    std::string whole;
    while (next(whole)) {
    }
    return *parseMessage(whole);
  }
  bool json_ = false;

 private:
  std::vector<std::string> pieces_;
  size_t at_ = 0;
  std::optional<Failure> failure_;
};

// A temporary file for the writer, which text() can read back at any moment. Its destructor closes
// the file, so no writer may use it after that.
struct Output {
  Output() : file(std::tmpfile()) {}
  ~Output() { std::fclose(file); }
  std::string text() {
    std::fflush(file);
    std::rewind(file);
    std::string all;
    char buf[4096];
    // Reading on to the end of the file matters: C allows a write straight after a read on the
    // same stream only then, and later lines must land behind the earlier ones.
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file)) > 0;) all.append(buf, n);
    return all;
  }
  FILE* file;
};

TEST(LineWriter, StreamedAnswerIsThePlainAnswersLine) {
  struct Case {
    const char* name;
    ScriptObject data;
    std::vector<std::string> pieces;
  };
  // The pieces are joined before comparing: "aGVs" and "bG8=" must come out as the single string
  // "aGVsbG8=". With no pieces at all the key is still written, with empty text.
  const std::vector<Case> cases = {
      {"no other keys", ScriptObject::object(), {"aGVs", "bG8="}},
      {"other keys first", ScriptObject{{"size", 3}, {"kind", "x"}}, {"abc"}},
      {"text that needs escaping", ScriptObject::object(), {"a\"b\n", "\\c\t"}},
      {"empty text", ScriptObject::object(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Output out;
    LineWriter writer(out.file);
    PiecesText text(c.pieces);
    writer.writeStreamedAnswer(ScriptObject(7), c.data, "data", text);
    std::string whole;
    for (const auto& p : c.pieces) whole += p;
    ScriptObject data = c.data;
    data["data"] = whole;
    EXPECT_EQ(out.text(), serializeMessage(answerMessage(7, CallAnswer{true, data, "", {}, {}})) + "\n");
  }
}

// JSON pieces are the key's value itself, not a string; gathered for a sink
// that cannot stream, the value comes whole.
TEST(LineWriter, StreamedJsonValueIsThePlainAnswersLine) {
  struct Case {
    const char* name;
    ScriptObject data;
    std::vector<std::string> pieces;
    std::optional<size_t> page;
  };
  std::vector<std::string> longArray = {"["};
  // Each element is 40 letters in quotes with a comma before all but the first, so the array comes
  // to 129,001 bytes. The letter changes from one element to the next, so a lost or swapped piece
  // shows.
  for (int i = 0; i < 3000; ++i) longArray.push_back((i ? ",\"" : "\"") + std::string(40, 'a' + i % 26) + "\"");
  longArray.push_back("]");
  const std::vector<Case> cases = {
      {"longer than one batch", ScriptObject::object(), longArray, std::nullopt},
      {"an array in pieces", ScriptObject::object(), {"[{\"a\":1}", ",{\"b\":\"x\\\"y\"}", "]"}, std::nullopt},
      {"other keys first, on a page", ScriptObject{{"n", 2}}, {"[", "]"}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Output out;
    LineWriter writer(out.file);
    PiecesText text(c.pieces);
    text.json_ = true;
    writer.writeStreamedAnswer(ScriptObject(7), c.data, "files", text, c.page);
    // The writer has used up the first source, so gathering needs a fresh one.
    PiecesText again(c.pieces);
    again.json_ = true;
    auto gathered = CallSink::gatherStreamed(c.data, "files", again);
    ASSERT_TRUE(gathered.success);
    std::string whole;
    for (const auto& p : c.pieces) whole += p;
    ScriptObject data = c.data;
    data["files"] = *parseMessage(whole);
    EXPECT_EQ(*gathered.data, data);
    std::string line;
    serializeAnswerAppend(ScriptObject(7), CallAnswer{true, data, "", {}, {}}, line, c.page);
    EXPECT_EQ(out.text(), line + "\n");
  }
}

// The long text stands alone, after another key, before another key, and inside a rejection, so
// each place is compared with the plain serializer.
TEST(LineWriter, LongTextAnswersMatchThePlainLine) {
  std::string longText(100 << 10, 'a');
  // One character to escape near the start and one far into the 102,400 bytes, so an escape missed
  // in either part changes the line.
  longText[5] = '"';
  longText[70000] = '\n';
  const std::vector<CallAnswer> answers = {
      CallAnswer{true, ScriptObject{{"data", longText}}, "", {}, {}},
      CallAnswer{true, ScriptObject{{"n", 2}, {"data", std::string(100 << 10, 'b')}}, "", {}, {}},
      CallAnswer{true, ScriptObject{{"data", longText}, {"n", 2}}, "", {}, {}},
      CallAnswer{false, ScriptObject{{"data", longText}}, "no", std::string("CODE"), {}},
  };
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(i);
    Output out;
    LineWriter writer(out.file);
    writer.writeAnswer(ScriptObject("x"), answers[i]);
    EXPECT_EQ(out.text(), serializeMessage(answerMessage("x", answers[i])) + "\n");
  }
}

TEST(LineWriter, FailedStreamIsCutOffAndFollowedByTheRejection) {
  Output out;
  LineWriter writer(out.file);
  // The one piece is delivered before the failure is known, so part of the answer may already be
  // written and cannot be taken back.
  PiecesText text({"aGVs"}, StreamedText::Failure{"read failed", std::string("ZR-PLUG-FILE-0001")});
  writer.writeStreamedAnswer(ScriptObject(3), ScriptObject::object(), "data", text);
  auto all = out.text();
  auto cut = all.find('\n');
  ASSERT_NE(cut, std::string::npos);
  // The cut-off line must not parse. Otherwise a reader could accept it as a complete answer
  // before it sees the rejection on the next line.
  EXPECT_FALSE(parseMessage(all.substr(0, cut)).has_value());
  EXPECT_EQ(all.substr(cut + 1),
            serializeMessage(
                ScriptObject{{"id", 3}, {"reject", {{"message", "read failed"}, {"code", "ZR-PLUG-FILE-0001"}}}}) +
                "\n");
}

// A short streamed answer (a small file's text, a small listing) goes out
// among the gathered lines as a plain answer would, not in writes of its own.
TEST(LineWriter, ShortStreamedAnswersAreGatheredOnTheCallQueue) {
  for (bool json : {false, true}) {
    SCOPED_TRACE(json ? "JSON pieces" : "text pieces");
    Output out;
    auto writer = std::make_shared<LineWriter>(out.file);
    dispatch::SerialQueue queue("test.writer.streamed");
    // Gathered lines leave when the queue runs out of work. Without this handler the flush of the
    // queue below would not bring them out.
    queue.setIdleHandler([writer] { writer->flush(); });
    std::string seenInside;
    queue.async([&] {
      writer->write(ScriptObject{{"n", 1}});
      PiecesText text(json ? std::vector<std::string>{"[1,", "2]"} : std::vector<std::string>{"aGVs", "bG8="});
      text.json_ = json;
      writer->writeStreamedAnswer(ScriptObject(7), ScriptObject::object(), "data", text);
      // Read while the task is still running, so it must be empty: neither the plain line nor the
      // streamed answer may have reached the file yet.
      seenInside = out.text();
    });
    queue.flush();
    EXPECT_EQ(seenInside, "");
    // The JSON pieces "[1," and "2]" become the array [1,2], while the text pieces become one
    // string.
    ScriptObject data = {{"data", json ? ScriptObject{1, 2} : ScriptObject("aGVsbG8=")}};
    EXPECT_EQ(out.text(),
              "{\"n\":1}\n" + serializeMessage(answerMessage(7, CallAnswer{true, data, "", {}, {}})) + "\n");
  }
}

// Checks the file at three points: inside the task, where nothing is out yet, after the queue has
// idled, and after a write from outside the queue.
TEST(LineWriter, LinesGatheredOnTheCallQueueGoOutInOrderWhenItIdles) {
  Output out;
  auto writer = std::make_shared<LineWriter>(out.file);
  dispatch::SerialQueue queue("test.writer");
  queue.setIdleHandler([writer] { writer->flush(); });
  std::string seenInside;
  queue.async([&] {
    writer->write(ScriptObject{{"n", 1}});
    writer->write(ScriptObject{{"n", 2}});
    // Still gathered while the task runs.
    seenInside = out.text();
  });
  queue.flush();
  EXPECT_EQ(seenInside, "");
  EXPECT_EQ(out.text(), "{\"n\":1}\n{\"n\":2}\n");
  // A line from another thread goes out at once, after anything gathered.
  queue.async([&] { writer->write(ScriptObject{{"n", 3}}); });
  queue.flush();
  // Written from the test's own thread, with no flush after it, so the line has to be in the file
  // when the call returns.
  writer->write(ScriptObject{{"n", 4}});
  EXPECT_EQ(out.text(), "{\"n\":1}\n{\"n\":2}\n{\"n\":3}\n{\"n\":4}\n");
}

}  // namespace
