// Hostile page input to `hybrid-app --headless`: every line gets an error
// or a rejection, memory stays bounded, and the host keeps serving.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/headless_app.h"
#include "tests/support/test_http_server.h"
#include "tests/support/test_support.h"

namespace {

using testing_support::HeadlessApp;
using testing_support::TestHttpServer;

// Sanitizers add shadow memory and quarantine to every resident page, so a
// host built with them is not held to the memory bound.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// Clang reports its sanitizers through __has_feature. The test for them sits in an #if of its own,
// because a preprocessor without __has_feature could not parse the call if it stood on the same
// line as the defined() check.
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// Peak resident memory of a process, in KiB (0 when unreadable).
long peakResidentKiB(int pid) {
  // If the file cannot be opened, the stream starts in a failed state, the first getline returns
  // false and the function falls through to 0.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // VmHWM is the high-water mark of resident memory, so it still shows a peak whose memory has
  // since been released. The number starts after the six characters of the label. std::stol skips
  // the blanks before it and stops at the unit: "VmHWM:   20480 kB" gives 20480.
  while (std::getline(status, line))
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  // Also reached when no line carries the label. A caller that checks an upper bound has to rule
  // out 0 first, or an unreadable status would pass as a very small peak.
  return 0;
}

// The answer to call `id`, also when it came in while a control waited.
std::optional<ScriptObject> answerTo(HeadlessApp& app, int id) {
  // A message without an id yields null here, which equals no int, so events and plain errors are
  // passed over. An id alone is not enough either: the message must also settle the call with
  // "resolve" or "reject".
  auto match = [id](const ScriptObject& m) {
    return m.value("id", ScriptObject()) == id && (m.contains("resolve") || m.contains("reject"));
  };
  return app.take(match);
}

// Makes one ordinary call and expects it to resolve, which takes a host that is alive and still
// reading its input. The id must not belong to a call that is still open, because the host refuses
// such an id with an error instead of an answer.
void expectStillServing(HeadlessApp& app, int id) {
  auto answer = app.call(id, "App", "getInfo");
  EXPECT_TRUE(answer.contains("resolve")) << answer.dump();
}

// One host takes all the lines in turn, so a case also shows that the line before it left the
// reader in working order. The lines are bad as messages, not as calls, so the reply holds "error"
// and not a "reject" tied to an id.
TEST(BridgeInput, MalformedLinesGetAnError) {
  HeadlessApp app;
  struct Case {
    const char* what;
    // A std::string and not a C string, since some lines contain a NUL byte that would otherwise
    // end them early.
    std::string line;
    const char* error;  // exact text, or null for any error
  };
  // Left without its closing brace on purpose. Sent alone it is the truncated case, with "}" added
  // it is a complete call, and with a comma and a further key it becomes a call with one bad
  // field.
  const std::string call = R"({"id":1,"plugin":"App","method":"getInfo")";
  // Cases with nullptr pin down that the line is refused but leave the wording open. The
  // duplicate-key cases matter because parsers differ on which value wins: with "plugin" given as
  // both "Nope" and "App", the call would fail or succeed depending on that choice, so the host
  // has to refuse the line outright.
  const Case cases[] = {
      {"plain text", "hello", "message is not valid JSON"},
      {"truncated", call, "message is not valid JSON"},
      {"two values", call + "}{}", "message is not valid JSON"},
      {"trailing comma", call + ",}", "message is not valid JSON"},
      {"single quotes", "{'id':1}", "message is not valid JSON"},
      {"NUL after the object", call + "}" + std::string(1, '\0'), nullptr},
      {"NUL in a string", std::string(R"({"id":1,"plugin":"A)") + '\0' + R"(","method":"m"})", nullptr},
      {"bare number", "5", "message is not a JSON object"},
      {"array", "[1]", "message is not a JSON object"},
      {"invalid UTF-8 in a key", "{\"\xff\":1}", "message is not valid UTF-8"},
      {"invalid UTF-8 in a value",
       R"({"id":1,"plugin":"App","method":"getInfo","options":{"a":")"
       "\xc3\x28"
       R"("}})",
       "message is not valid UTF-8"},
      {"overlong encoding", "{\"id\":\"\xc0\xaf\",\"plugin\":\"App\",\"method\":\"getInfo\"}",
       "message is not valid UTF-8"},
      {"UTF-16 surrogate as UTF-8", "{\"id\":\"\xed\xa0\x80\",\"plugin\":\"App\",\"method\":\"getInfo\"}",
       "message is not valid UTF-8"},
      {"lone surrogate escape", R"({"id":"\ud800","plugin":"App","method":"getInfo"})", nullptr},
      {"duplicate id", R"({"id":1,"id":2,"plugin":"App","method":"getInfo"})", "message has a duplicate key"},
      {"duplicate plugin", R"({"id":1,"plugin":"Nope","plugin":"App","method":"getInfo"})",
       "message has a duplicate key"},
      {"duplicate option", R"({"id":1,"plugin":"App","method":"getInfo","options":{"a":1,"a":2}})",
       "message has a duplicate key"},
      {"nesting 100000 deep", std::string(100000, '[') + std::string(100000, ']'), "message nested too deeply"},
      {"objects 100000 deep",
       [] {
         // Builds 100000 openings of five characters, the value 1 and 100000 closing braces:
         // 600001 bytes of valid JSON. Only its depth is wrong, so a parser that recurses without
         // a limit would run out of stack here. The "deep inside options" case needs far less: 200
         // lists inside two objects make 202 levels, and that is already refused.
         std::string s;
         for (int i = 0; i < 100000; ++i) s += "{\"a\":";
         return s + "1" + std::string(100000, '}');
       }(),
       "message nested too deeply"},
      {"unbalanced deep", std::string(100000, '{'), nullptr},
      {"deep inside options", call + R"(,"options":{"a":)" + std::string(200, '[') + std::string(200, ']') + "}}",
       "message nested too deeply"},
      {"options a string", call + R"(,"options":"x"})", "\"options\" must be an object"},
      {"options a number", call + R"(,"options":5})", "\"options\" must be an object"},
      {"options a list", call + R"(,"options":[{}]})", "\"options\" must be an object"},
      {"options true", call + R"(,"options":true})", "\"options\" must be an object"},
      {"id an object", R"({"id":{},"plugin":"App","method":"getInfo"})", "\"id\" must be a number or a string"},
      {"id null", R"({"id":null,"plugin":"App","method":"getInfo"})", "\"id\" must be a number or a string"},
      {"plugin a number", R"({"id":1,"plugin":5,"method":"getInfo"})", "\"plugin\" must be a string"},
      {"method missing", R"({"id":1,"plugin":"App"})", "\"method\" must be a string"},
  };
  // The loop relies on one reply per line. A second reply to some line would be read as the reply
  // to the case after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    app.sendRaw(c.line);
    auto reply = app.next();
    // ASSERT and not EXPECT, since the lines below dereference the optional.
    ASSERT_TRUE(reply);
    ASSERT_TRUE(reply->contains("error")) << reply->dump();
    if (c.error) {
      EXPECT_EQ((*reply)["error"], c.error);
    }
  }
  expectStillServing(app, 100);
  EXPECT_EQ(app.finish(), 0);
}

// These lines are well formed, so they are answered as calls: a "reject" under their own id, not
// the "error" that a malformed line gets. Names have to match in case as well, so "app" and
// "GetInfo" are unknown. "constructor" and "__proto__" exist on ordinary JavaScript objects and
// must not be found by way of such a lookup.
TEST(BridgeInput, UnknownPluginsAndMethodsAreRejected) {
  HeadlessApp app;
  const std::pair<const char*, const char*> cases[] = {
      {"Nope", "getInfo"}, {"", ""},        {"app", "getInfo"},     {"App", "GetInfo"},
      {"App", "invoke"},   {"App", "load"}, {"App", "constructor"}, {"Keyboard", "__proto__"},
  };
  // The eight cases use ids 1 to 8, which leaves 9 for the final call.
  int id = 1;
  for (const auto& [plugin, method] : cases) {
    SCOPED_TRACE(std::string(plugin) + "." + method);
    auto answer = app.call(id++, plugin, method);
    // Indexing a non-const answer that has no "reject" gives null instead of throwing, so a call
    // that wrongly resolved shows up as a failed comparison with its text printed.
    EXPECT_EQ(answer["reject"]["code"], "UNIMPLEMENTED") << answer.dump();
  }
  expectStillServing(app, id);
  EXPECT_EQ(app.finish(), 0);
}

// Two answers under one id could not be told apart by the page, so the host has to refuse the
// second use while leaving the first call untouched. The test checks the refusal, then the late
// answer to the first call, then that the id is free again, and last that no further answer turns
// up.
TEST(BridgeInput, AnOpenCallsIdIsRefusedAndTheOpenCallStillAnswersOnce) {
  HeadlessApp app;
  // A share sheet keeps call 7 open until the user finishes it.
  app.send({{"id", 7}, {"plugin", "Share"}, {"method", "share"}, {"options", {{"text", "hi"}}}});
  // Waits until the host has handled the share call. Call 7 is then known to be open when its id
  // is used a second time.
  app.control({{"control", "sync"}});
  app.send({{"id", 7}, {"plugin", "App"}, {"method", "getInfo"}});
  // The refusal is a plain error. A "reject" with id 7 would satisfy answerTo below and be taken
  // for the answer to the share call.
  auto refused = app.next();
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["error"], "call id 7 is already in use by an open call");
  // Ends the share sheet as if the user had picked an activity, which is what lets the first call
  // 7 settle.
  EXPECT_EQ(app.control({{"control", "shareComplete"}, {"activityType", "com.apple.UIKit.activity.Mail"}})["ok"], true);
  auto answer = answerTo(app, 7);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->contains("resolve")) << answer->dump();
  // Settled, the id may be used again.
  expectStillServing(app, 7);
  // Everything sent before the sync's reply has arrived by then: no second
  // answer to the first call 7 among it.
  app.skipped.clear();
  // The list was emptied just before, so it now holds what arrived while this control waited for
  // its reply. Answers taken earlier in the test cannot be counted again.
  app.control({{"control", "sync"}});
  // A message without an id gives null here, which differs from 7, so events do not fail the
  // check.
  for (const auto& m : app.skipped) EXPECT_NE(m.value("id", ScriptObject()), 7) << m.dump();
  EXPECT_EQ(app.finish(), 0);
}

// Covers both halves of refusing an oversized line: the host must stop storing it at the cap, yet
// read on to its end so that the next line is understood.
TEST(BridgeInput, AHalfGigabyteLineIsRefusedWithoutBeingHeld) {
  HeadlessApp app;
  // Streamed, so neither side holds the whole line: a call whose data
  // string runs to 512 MiB.
  const size_t total = size_t(512) << 20;
  // Ends inside an open string, so the chunks that follow are all part of one JSON value and
  // contain no newline that could end the line early.
  std::string head = R"({"id":1,"plugin":"App","method":"getInfo","options":{"data":")";
  ASSERT_TRUE(app.writeRaw(head));
  std::string chunk(size_t(1) << 20, 'A');
  // Counting starts at the 61 bytes of the head, so the loop writes 512 chunks of 1 MiB and the
  // line ends slightly above the total. The writes have to succeed to the last one, which means
  // the host may not close its input when the cap is passed.
  for (size_t sent = head.size(); sent < total; sent += chunk.size()) ASSERT_TRUE(app.writeRaw(chunk));
  ASSERT_TRUE(app.writeRaw("\"}}\n"));
  // Allows a full minute, as the host may have half a gigabyte to read through before the reply
  // arrives.
  auto reply = app.next(std::chrono::seconds(60));
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["error"], "line longer than 268435456 bytes");
  // Call 2 comes on the same stream, so the host can only answer it after finding the newline that
  // ends the refused line.
  expectStillServing(app, 2);
  // The host held at most its cap, never the line.
  if (!kSanitized) {
    // Must be read before finish, while the process still has an entry under /proc.
    long peak = peakResidentKiB(app.pid());
    // Guards the next check: 0 stands for an unreadable status and would pass the upper bound
    // without showing anything.
    EXPECT_GT(peak, 0);
    // The peak is in KiB, so the byte total is shifted down by 10: 536870912 becomes 524288.
    // Holding the line in full would take at least that much.
    EXPECT_LT(peak, long(total >> 10));
  }
  EXPECT_EQ(app.finish(), 0);
}

// Each option a method reads, by the type it must have.
enum class Kind { text, integer, number, boolean, list, object };

// One row of the method table. An empty option list marks a method that reads nothing, and a row
// that leaves out the base sends the tested option alone.
struct Method {
  const char* plugin;
  const char* method;
  std::vector<std::pair<const char*, Kind>> options;
  // Valid options sent beside the wrong one, so that it is read past the
  // checks of the others.
  ScriptObject base = ScriptObject::object();
};

// Starts with values that are wrong for most kinds and adds groups of scalars unless they fit the
// kind. Text ends up with 15 values, number with 12 and list with 20. The result is not strictly
// wrong for lists and records: a list option still receives the empty list and the mixed one, and
// a record option receives a record with a list inside. Callers that expect a rejection for each
// value should therefore keep to the scalar kinds.
std::vector<ScriptObject> wrongValues(Kind kind) {
  std::vector<ScriptObject> values = {nullptr, ScriptObject::array(), ScriptObject::object(),
                                      ScriptObject{{"nested", {1, 2}}}, ScriptObject::array({1, "a", nullptr})};
  if (kind != Kind::text) values.insert(values.end(), {"", "5", "true", "#ffffff", "file:///etc/passwd"});
  // Whole numbers are held back from boolean options too, not just from the two numeric kinds.
  if (kind != Kind::integer && kind != Kind::number && kind != Kind::boolean) values.insert(values.end(), {0, -1, 1});
  if (kind != Kind::number) values.insert(values.end(), {5.5, 1e308, -0.0});
  // The two ends of the 64-bit range: the first does not fit a signed integer, and the second is
  // the lowest one. It is written as a subtraction because 9223372036854775808 is itself too large
  // for a long long literal.
  if (kind != Kind::number && kind != Kind::integer)
    values.insert(values.end(),
                  {ScriptObject(uint64_t(18446744073709551615ull)), ScriptObject(int64_t(-9223372036854775807ll - 1))});
  if (kind != Kind::boolean) values.insert(values.end(), {true, false});
  // A record with a value of the wrong type inside stays: it is no valid record.
  if (kind == Kind::object) std::erase(values, ScriptObject::object());
  return values;
}

// Sends one wrong option at a time and asks for an answer of either sort. Resolving is allowed,
// because a method may ignore an optional value it cannot read. What must not happen is a call
// that stays unanswered or a host that goes down.
TEST(BridgeInput, OptionsOfEveryWrongTypeGetAnAnswerForEveryMethod) {
  TestHttpServer server;
  HeadlessApp app;
  // Something to read, hash, copy and upload, so the file methods get past
  // their location.
  auto written = app.call("setup", "Filesystem", "writeFile",
                          {{"path", "abuse/a.txt"}, {"directory", "DOCUMENTS"}, {"data", "aGk="}, {"recursive", true}});
  // Stops the test at once if the file is not there, since the rows that read, hash, copy, watch
  // and upload it would no longer get past their path.
  ASSERT_TRUE(written.contains("resolve")) << written.dump();
  const ScriptObject file = {{"path", "abuse/a.txt"}, {"directory", "DOCUMENTS"}};
  // A path that was not written. Rows that delete or move something use it, so abuse/a.txt is
  // still in place for the rows after them.
  const ScriptObject missing = {{"path", "abuse/missing"}, {"directory", "DOCUMENTS"}};
  // Where a row has a base, it names valid values for keys that are also tested. The loop
  // overwrites the tested key and leaves the others valid.
  const Method methods[] = {
      {"App", "exitApp", {}},
      {"App", "getInfo", {}},
      {"App", "getAppLanguage", {}},
      {"App", "getLaunchUrl", {}},
      {"App", "getState", {}},
      {"App", "minimizeApp", {}},
      {"App", "toggleBackButtonHandler", {{"enabled", Kind::boolean}}},
      {"App", "addListener", {{"eventName", Kind::text}}},
      {"App", "removeListener", {{"listenerId", Kind::text}}},
      {"App", "removeAllListeners", {}},
      {"Browser",
       "open",
       {{"url", Kind::text},
        {"toolbarColor", Kind::text},
        {"presentationStyle", Kind::text},
        {"width", Kind::integer},
        {"height", Kind::integer}}},
      {"Browser", "close", {}},
      {"Haptics", "impact", {{"style", Kind::text}}},
      {"Haptics", "notification", {{"type", Kind::text}}},
      {"Haptics", "selectionStart", {}},
      {"Haptics", "selectionChanged", {}},
      {"Haptics", "selectionEnd", {}},
      {"Haptics", "vibrate", {{"duration", Kind::number}}},
      {"Keyboard", "show", {}},
      {"Keyboard", "hide", {}},
      {"Keyboard", "setAccessoryBarVisible", {{"isVisible", Kind::boolean}}},
      {"Keyboard", "setStyle", {{"style", Kind::text}}},
      {"Keyboard", "setResizeMode", {{"mode", Kind::text}}},
      {"Keyboard", "getResizeMode", {}},
      {"Keyboard", "setScroll", {{"isDisabled", Kind::boolean}}},
      {"Share", "canShare", {}},
      {"Share", "share", {{"title", Kind::text}, {"text", Kind::text}, {"url", Kind::text}, {"files", Kind::list}}},
      {"StatusBar", "setStyle", {{"style", Kind::text}}},
      {"StatusBar", "setBackgroundColor", {{"color", Kind::text}}},
      {"StatusBar", "show", {{"animation", Kind::text}}},
      {"StatusBar", "hide", {{"animation", Kind::text}}},
      {"StatusBar", "getInfo", {}},
      {"StatusBar", "setOverlaysWebView", {{"overlay", Kind::boolean}}},
      {"Filesystem",
       "readFile",
       {{"path", Kind::text},
        {"directory", Kind::text},
        {"encoding", Kind::text},
        {"offset", Kind::integer},
        {"length", Kind::integer}},
       file},
      {"Filesystem",
       "readFileInChunks",
       {{"path", Kind::text},
        {"directory", Kind::text},
        {"encoding", Kind::text},
        {"chunkSize", Kind::integer},
        {"offset", Kind::integer},
        {"length", Kind::integer}},
       {{"path", "abuse/a.txt"}, {"directory", "DOCUMENTS"}, {"chunkSize", 2}}},
      {"Filesystem",
       "writeFile",
       {{"path", Kind::text},
        {"directory", Kind::text},
        {"data", Kind::text},
        {"encoding", Kind::text},
        {"recursive", Kind::boolean}},
       {{"path", "abuse/w.txt"}, {"directory", "DOCUMENTS"}, {"data", "aGk="}}},
      {"Filesystem",
       "appendFile",
       {{"path", Kind::text},
        {"directory", Kind::text},
        {"data", Kind::text},
        {"encoding", Kind::text},
        {"recursive", Kind::boolean}},
       {{"path", "abuse/w.txt"}, {"directory", "DOCUMENTS"}, {"data", "aGk="}}},
      {"Filesystem", "deleteFile", {{"path", Kind::text}, {"directory", Kind::text}}, missing},
      {"Filesystem",
       "mkdir",
       {{"path", Kind::text}, {"directory", Kind::text}, {"recursive", Kind::boolean}},
       {{"path", "abuse/made"}, {"directory", "DOCUMENTS"}}},
      {"Filesystem", "rmdir", {{"path", Kind::text}, {"directory", Kind::text}, {"recursive", Kind::boolean}}, missing},
      {"Filesystem",
       "readdir",
       {{"path", Kind::text}, {"directory", Kind::text}},
       {{"path", "abuse"}, {"directory", "DOCUMENTS"}}},
      {"Filesystem", "getUri", {{"path", Kind::text}, {"directory", Kind::text}}, file},
      {"Filesystem", "stat", {{"path", Kind::text}, {"directory", Kind::text}}, file},
      {"Filesystem",
       "rename",
       {{"from", Kind::text}, {"to", Kind::text}, {"directory", Kind::text}, {"toDirectory", Kind::text}},
       {{"from", "abuse/missing"}, {"to", "abuse/r.txt"}, {"directory", "DOCUMENTS"}}},
      {"Filesystem",
       "copy",
       {{"from", Kind::text}, {"to", Kind::text}, {"directory", Kind::text}, {"toDirectory", Kind::text}},
       {{"from", "abuse/a.txt"}, {"to", "abuse/c.txt"}, {"directory", "DOCUMENTS"}}},
      {"Filesystem", "checkPermissions", {}},
      {"Filesystem", "requestPermissions", {}},
      {"Filesystem",
       "downloadFile",
       {{"url", Kind::text},
        {"path", Kind::text},
        {"directory", Kind::text},
        {"method", Kind::text},
        {"headers", Kind::object},
        {"params", Kind::object},
        {"connectTimeout", Kind::number},
        {"readTimeout", Kind::number},
        {"progress", Kind::boolean},
        {"maxBytes", Kind::integer},
        {"id", Kind::text},
        {"resume", Kind::boolean},
        {"data", Kind::text}},
       {{"url", server.url("/ok?size=10")}, {"path", "abuse/d.bin"}, {"directory", "DOCUMENTS"}}},
      {"Filesystem", "getPageUrl", {{"path", Kind::text}, {"directory", Kind::text}}, file},
      {"Filesystem",
       "uploadFile",
       {{"url", Kind::text},
        {"path", Kind::text},
        {"directory", Kind::text},
        {"method", Kind::text},
        {"headers", Kind::object},
        {"params", Kind::object},
        {"fieldName", Kind::text},
        {"fileName", Kind::text},
        {"contentType", Kind::text},
        {"fields", Kind::object},
        {"connectTimeout", Kind::number},
        {"readTimeout", Kind::number},
        {"progress", Kind::boolean}},
       {{"url", server.url("/echo")}, {"path", "abuse/a.txt"}, {"directory", "DOCUMENTS"}}},
      {"Filesystem", "hashFile", {{"path", Kind::text}, {"directory", Kind::text}, {"algorithm", Kind::text}}, file},
      {"Filesystem", "getFreeSpace", {}},
      {"Filesystem", "watch", {{"path", Kind::text}, {"directory", Kind::text}, {"recursive", Kind::boolean}}, file},
      {"Filesystem", "stopWatch", {{"id", Kind::text}}},
      {"Filesystem", "cancelDownload", {{"id", Kind::text}}},
  };
  // Runs on across all rows so that no id is used twice. The setup call has a text id and cannot
  // collide with these numbers.
  int id = 1;
  for (const auto& m : methods) {
    // A copy, because the table is const and the stray option is added for this run only.
    auto options = m.options;
    // Methods that read nothing still get a stray option of every type.
    if (options.empty()) options.push_back({"unexpected", Kind::list});
    for (const auto& [key, kind] : options) {
      for (const auto& value : wrongValues(kind)) {
        SCOPED_TRACE(std::string(m.plugin) + "." + m.method + " " + key + "=" + value.dump());
        int callId = id++;
        // Hides the option list of the outer scope. It starts from the row's valid values, so
        // readFile with a wrong path is sent as {"path": null, "directory": "DOCUMENTS"}.
        ScriptObject options = m.base;
        options[key] = value;
        // Sent without waiting for the answer: a share sheet that opened would hold its answer
        // back until the control below closes it.
        app.send({{"id", callId}, {"plugin", m.plugin}, {"method", m.method}, {"options", options}});
        // A share sheet that did come up waits for the user: they close it.
        if (std::string(m.method) == "share") app.control({{"control", "shareCancel"}});
        // For share, the answer may have come in while shareCancel was waiting for its own reply,
        // so it is looked up by id and not read as the next message.
        auto answer = answerTo(app, callId);
        ASSERT_TRUE(answer);
        EXPECT_TRUE(answer->contains("resolve") || answer->contains("reject")) << answer->dump();
        // A watch that did start is ended again.
        if (std::string(m.method) == "watch" && answer->contains("resolve")) {
          // A watch is known by the id of the call that started it, in text form: call 812 is
          // stopped with "812". Without this, watches would pile up over the run. The stop takes a
          // fresh id of its own from the same counter.
          auto stopped = app.call(id++, "Filesystem", "stopWatch", {{"id", std::to_string(callId)}});
          EXPECT_TRUE(stopped.contains("resolve")) << stopped.dump();
        }
      }
    }
  }
  expectStillServing(app, id);
  EXPECT_EQ(app.finish(), 0);
}

// A required Filesystem option of another type reads as absent: each method
// answers with the rejection it documents for a missing one, and nothing is
// stored or fetched.
TEST(BridgeInput, FilesystemRequiredOptionsOfAWrongTypeGetTheirDocumentedRejection) {
  TestHttpServer server;
  HeadlessApp app;
  // Builds the complete rejection, both message and code. It is compared as a whole below, so an
  // additional or missing key fails as well.
  auto invalid = [](const std::string& method) {
    return ScriptObject{{"message", "The '" + method + "' input parameters aren't valid."},
                        {"code", "ZR-PLUG-FILE-0005"}};
  };
  // The bases hold the other required options but not the one under test. Were a second one
  // missing too, the same rejection would come back and say nothing about the tested option.
  const ScriptObject documents = {{"directory", "DOCUMENTS"}};
  const ScriptObject data = {{"directory", "DOCUMENTS"}, {"data", "aGk="}};
  const ScriptObject at = {{"path", "wrong/a.txt"}, {"directory", "DOCUMENTS"}};
  // The kind defaults to text, so only the chunkSize row has to name another one.
  struct Case {
    const char* method;
    ScriptObject base;
    const char* key;
    ScriptObject reject;
    Kind kind = Kind::text;
  };
  const Case cases[] = {
      {"readFile", documents, "path", invalid("readFile")},
      {"readFileInChunks", {{"directory", "DOCUMENTS"}, {"chunkSize", 4}}, "path", invalid("readFileInChunks")},
      {"readFileInChunks", at, "chunkSize", invalid("readFileInChunks"), Kind::integer},
      {"writeFile", data, "path", invalid("writeFile")},
      {"writeFile", at, "data", invalid("writeFile")},
      {"appendFile", data, "path", invalid("appendFile")},
      {"appendFile", at, "data", invalid("appendFile")},
      {"deleteFile", documents, "path", invalid("deleteFile")},
      {"mkdir", documents, "path", invalid("mkdir")},
      {"rmdir", documents, "path", invalid("rmdir")},
      {"readdir", documents, "path", invalid("readdir")},
      {"getUri", documents, "path", invalid("getUri")},
      {"stat", documents, "path", invalid("stat")},
      {"rename", {{"to", "wrong/b.txt"}, {"directory", "DOCUMENTS"}}, "from", invalid("rename")},
      {"rename", {{"from", "wrong/a.txt"}, {"directory", "DOCUMENTS"}}, "to", invalid("rename")},
      {"copy", {{"to", "wrong/b.txt"}, {"directory", "DOCUMENTS"}}, "from", invalid("copy")},
      {"copy", {{"from", "wrong/a.txt"}, {"directory", "DOCUMENTS"}}, "to", invalid("copy")},
      {"getPageUrl", documents, "path", invalid("getPageUrl")},
      {"hashFile", documents, "path", invalid("hashFile")},
      {"watch", documents, "path", invalid("watch")},
      {"stopWatch", ScriptObject::object(), "id", invalid("stopWatch")},
      {"uploadFile", at, "url", invalid("uploadFile")},
      {"uploadFile", {{"url", server.url("/echo")}, {"directory", "DOCUMENTS"}}, "path", invalid("uploadFile")},
      {"downloadFile", at, "url", {{"message", "Must provide a URL"}}},
      {"downloadFile",
       {{"url", server.url("/ok?size=1")}, {"directory", "DOCUMENTS"}},
       "path",
       {{"message", "Invalid file path"}}},
      {"cancelDownload", ScriptObject::object(), "id", {{"message", "Must provide an id"}}},
  };
  int id = 1;
  for (const auto& c : cases) {
    for (const auto& value : wrongValues(c.kind)) {
      // -0.0 is an integral number: a chunk size of 0, not a missing one.
      if (c.kind == Kind::integer && value.is_number_float() && value.get<double>() == 0) continue;
      ScriptObject options = c.base;
      // Adds the key the base leaves out, now with a value of the wrong type.
      options[c.key] = value;
      SCOPED_TRACE(std::string(c.method) + " " + options.dump());
      auto answer = app.call(id++, "Filesystem", c.method, options);
      // The whole rejection has to match. An answer that resolved has no "reject", compares as
      // null and fails with its text printed.
      EXPECT_EQ(answer["reject"], c.reject) << answer.dump();
    }
  }
  // The file paths in the table lie under wrong/, so a write that went through despite its bad
  // option would show as this folder.
  EXPECT_FALSE(std::filesystem::exists(app.sandbox() + "/Documents/wrong"));
  // The upload and download rows point at this server, so a transfer begun before the path was
  // checked would have left a request here.
  EXPECT_TRUE(server.requests().empty());
  expectStillServing(app, id);
  EXPECT_EQ(app.finish(), 0);
}

// Control fields by the type they must have.
enum class Field { text, textOrNull, boolean, booleanOrNull, number, integer, index, list, object, choice };

// Filters one fixed list and drops what fits, so unlike wrongValues it returns nothing the field
// could accept, and the caller may demand an error for each value. Of the 15 values, text keeps
// 12, number 10 and index 13.
std::vector<ScriptObject> wrongFieldValues(Field field) {
  const std::vector<ScriptObject> all = {nullptr,
                                         ScriptObject::array(),
                                         ScriptObject::object(),
                                         ScriptObject::array({1, "a"}),
                                         ScriptObject{{"a", 1}},
                                         "",
                                         "x",
                                         "true",
                                         0,
                                         -1,
                                         1.5,
                                         1e308,
                                         ScriptObject(uint64_t(18446744073709551615ull)),
                                         true,
                                         false};
  std::vector<ScriptObject> out;
  for (const auto& v : all) {
    bool fits = false;
    switch (field) {
      case Field::text:
        fits = v.is_string();
        break;
      case Field::textOrNull:
        fits = v.is_string() || v.is_null();
        break;
      case Field::boolean:
        fits = v.is_boolean();
        break;
      case Field::booleanOrNull:
        fits = v.is_boolean() || v.is_null();
        break;
      case Field::number:
        fits = v.is_number();
        break;
      case Field::integer:
        // True for signed and unsigned integers alike, so the largest 64-bit value counts as
        // fitting and is not expected to be refused for its type.
        fits = v.is_number_integer();
        break;
      case Field::index:
        // The order matters. 18446744073709551615 is stored as unsigned and would turn into -1
        // when read as int64_t, so it must be accepted before the sign is looked at. -1 is stored
        // as signed, fails both parts and stays in the list of wrong values.
        fits = v.is_number_integer() && (v.is_number_unsigned() || v.get<int64_t>() >= 0);
        break;
      case Field::list:
        fits = v.is_array();
        break;
      case Field::object:
        fits = v.is_object();
        break;
      case Field::choice:
        // Being text is not enough here: "", "x" and "true" are wrong as well, so all 15 values
        // come back.
        fits = false;
        break;  // a few fixed texts, none of these
    }
    if (!fits) out.push_back(v);
  }
  return out;
}

// Every control with every field of a wrong type: an error that names the
// field, never a crash, and the host goes on.
TEST(BridgeInput, ControlsCheckTheTypeOfEveryField) {
  HeadlessApp app;
  struct Case {
    const char* control;
    ScriptObject base;  // the other fields, valid
    // One key for a field of the message itself, two for a field inside a record, such as
    // "safeAreaInsets" and then "top".
    std::vector<const char*> path;
    Field field;
  };
  const ScriptObject none = ScriptObject::object();
  const ScriptObject url = {{"url", "travine://a"}};
  // Bases supply what is checked before the tested field. For viewTransition, the height is tested
  // with a valid width and the scene with both, so that the error is about the field in question
  // and not an earlier one.
  std::vector<Case> cases = {
      {"appState", none, {"state"}, Field::choice},
      {"openUrl", none, {"url"}, Field::text},
      {"openUrl", none, {"urls"}, Field::list},
      {"openUrl", url, {"options"}, Field::object},
      {"openUrl", url, {"scene"}, Field::index},
      {"universalLink", none, {"url"}, Field::text},
      {"universalLink", {{"url", "https://example.com"}}, {"scene"}, Field::index},
      {"connectScene", none, {"windowScene"}, Field::boolean},
      {"connectScene", none, {"role"}, Field::text},
      {"connectScene", none, {"url"}, Field::text},
      {"connectScene", none, {"urls"}, Field::list},
      {"connectScene", none, {"universalLink"}, Field::text},
      {"setDevice", none, {"device"}, Field::choice},
      {"setDevice", none, {"orientation"}, Field::choice},
      {"rotate", none, {"orientation"}, Field::choice},
      {"setDevice", none, {"width"}, Field::number},
      {"setDevice", none, {"height"}, Field::number},
      {"setDevice", none, {"statusBarHeight"}, Field::number},
      {"setDevice", none, {"safeAreaInsets"}, Field::object},
      {"setDevice", none, {"safeAreaInsets", "top"}, Field::number},
      {"setDevice", none, {"safeAreaInsets", "left"}, Field::number},
      {"setDevice", none, {"safeAreaInsets", "bottom"}, Field::number},
      {"setDevice", none, {"safeAreaInsets", "right"}, Field::number},
      {"scriptResult", none, {"clear"}, Field::boolean},
      {"scriptResult", none, {"match"}, Field::text},
      {"advanceClock", none, {"seconds"}, Field::number},
      {"viewDidAppear", none, {"scene"}, Field::index},
      {"viewTransition", none, {"width"}, Field::number},
      {"viewTransition", {{"width", 100}}, {"height"}, Field::number},
      {"viewTransition", {{"width", 100}, {"height", 100}}, {"scene"}, Field::index},
      {"statusBarTap", none, {"scene"}, Field::index},
      {"statusBarGeometry", none, {"height"}, Field::number},
      {"statusBarGeometry", none, {"topInset"}, Field::number},
      {"inspectStatusBar", none, {"scene"}, Field::index},
      {"scrollWebView", none, {"x"}, Field::number},
      {"scrollWebView", none, {"y"}, Field::number},
      {"scrollWebView", none, {"programmatic"}, Field::boolean},
      {"scrollWebView", none, {"scene"}, Field::index},
      {"browserLoaded", none, {"success"}, Field::boolean},
      {"browserLoaded", none, {"scene"}, Field::index},
      {"browserDone", none, {"scene"}, Field::index},
      {"swipeDismiss", none, {"scene"}, Field::index},
      {"dismissPopover", none, {"scene"}, Field::index},
      {"shareComplete", none, {"activityType"}, Field::textOrNull},
      {"shareComplete", none, {"scene"}, Field::index},
      {"shareCancel", none, {"scene"}, Field::index},
      {"shareFail", none, {"message"}, Field::text},
      {"shareFail", none, {"domain"}, Field::text},
      {"shareFail", none, {"code"}, Field::integer},
      {"shareFail", none, {"scene"}, Field::index},
      {"setHaptics", none, {"supportsHaptics"}, Field::booleanOrNull},
      {"setHaptics", none, {"failStart"}, Field::boolean},
      {"setHaptics", none, {"failPattern"}, Field::boolean},
      {"setHaptics", none, {"failPlayer"}, Field::boolean},
      {"setHaptics", none, {"clearPlayed"}, Field::boolean},
  };
  // The four keyboard notifications read the same fields.
  for (const char* control : {"keyboardWillShow", "keyboardDidShow", "keyboardWillHide", "keyboardDidHide"}) {
    // These rows are appended in a loop, which is why the table is a plain vector and not const.
    for (const char* key : {"height", "duration"}) cases.push_back({control, none, {key}, Field::number});
    cases.push_back({control, none, {"frame"}, Field::object});
    for (const char* key : {"x", "y", "width", "height"})
      cases.push_back({control, none, {"frame", key}, Field::number});
    cases.push_back({control, none, {"scene"}, Field::index});
  }
  for (const auto& c : cases) {
    for (const auto& value : wrongFieldValues(c.field)) {
      ScriptObject message = c.base;
      message["control"] = c.control;
      // With two keys the outer record is created first and holds just the wrong value: "top" set
      // to "x" is sent as {"control": "setDevice", "safeAreaInsets": {"top": "x"}}.
      if (c.path.size() == 1) {
        message[c.path[0]] = value;
      } else {
        message[c.path[0]] = ScriptObject::object();
        message[c.path[0]][c.path[1]] = value;
      }
      SCOPED_TRACE(message.dump());
      auto reply = app.control(message);
      // Checked before the error, so that a control without a reply is told apart from one that
      // was wrongly accepted.
      ASSERT_FALSE(reply.contains("timeout"));
      ASSERT_TRUE(reply.contains("error")) << reply.dump();
      // Control replies have no call id. The echoed name ties this one to the message just sent.
      EXPECT_EQ(reply["control"], c.control);
      // The error names the field (a thrown type error would not).
      EXPECT_NE(reply["error"].get<std::string>().find(c.path.back()), std::string::npos) << reply.dump();
    }
  }
  // The items of a URL list: each a URL text or a {"url", "options"} record.
  struct Item {
    const char* control;
    ScriptObject urls;
    const char* error;
  };
  for (const char* control : {"openUrl", "connectScene"}) {
    for (const Item& item : std::vector<Item>{
             {control, ScriptObject::array({5}), "each URL must be text"},
             {control, ScriptObject::array({nullptr}), "each URL must be text"},
             {control, ScriptObject::array({ScriptObject::array({"travine://a"})}), "each URL must be text"},
             {control, ScriptObject::array({ScriptObject{{"url", 5}}}), "each URL must be text"},
             {control, ScriptObject::array({ScriptObject{{"options", ScriptObject::object()}}}),
              "each URL must be text"},
             {control, ScriptObject::array({"travine://a", ScriptObject{{"url", true}}}), "each URL must be text"},
             {control, ScriptObject::array({ScriptObject{{"url", "travine://a"}, {"options", 5}}}),
              "\"options\" must be an object"},
             {control, ScriptObject::array({ScriptObject{{"url", "travine://a"}, {"options", ScriptObject::array()}}}),
              "\"options\" must be an object"},
         }) {
      ScriptObject message = {{"control", item.control}, {"urls", item.urls}};
      SCOPED_TRACE(message.dump());
      auto reply = app.control(message);
      // The exact text is compared here, since an item has no field name of its own that could be
      // searched for.
      EXPECT_EQ(reply["error"], item.error) << reply.dump();
    }
  }
  // A refused connectScene connects nothing.
  EXPECT_EQ(app.control({{"control", "inspect"}})["result"]["scenes"].size(), 1u);

  // Controls without fields ignore stray ones.
  for (const char* control : {"sync", "inspect"}) {
    SCOPED_TRACE(control);
    EXPECT_EQ(app.control({{"control", control}, {"unexpected", ScriptObject::array({1})}})["ok"], true);
  }
  // Asked again after the stray fields, to show that sync and inspect left the scenes as they
  // were.
  EXPECT_EQ(app.control({{"control", "inspect"}})["result"]["scenes"].size(), 1u);
  // The test has sent controls and no calls so far, so id 1 is still free.
  expectStillServing(app, 1);
  EXPECT_EQ(app.finish(), 0);
}

}  // namespace
