// Drives `hybrid-app --headless` over JSON lines.
#include <gtest/gtest.h>

#include <csignal>
#include <future>
#include <map>
#include <set>

#include "tests/support/headless_app.h"
#include "travine_version.h"

namespace {

using testing_support::HeadlessApp;
using testing_support::TempDir;

// The answer is compared as a whole object, so a missing or extra key fails the test as surely as
// a wrong value does.
TEST(Headless, GetInfoAnswersTheBundleValues) {
  HeadlessApp app;
  auto answer = app.call(1, "App", "getInfo");
  EXPECT_EQ(
      answer,
      (ScriptObject{
          {"id", 1},
          {"page", 0},
          {"resolve", {{"name", "Travine Demo"}, {"id", "com.travine.demo"}, {"build", "42"}, {"version", kTravineVersion}}}}));
  EXPECT_EQ(app.finish(), 0);
}

// Sends and reads go in lockstep: each bad line must bring a reply with an error before the next
// one is sent. The ordinary calls at the end and the exit status 0 show that the same process
// survived all of them.
TEST(Headless, BadLinesGetAnErrorAndTheHostGoesOn) {
  HeadlessApp app;
  // The first five break a page call at different depths: not JSON, JSON but no object, no plugin,
  // an id of the wrong type, options of the wrong type. The last three do the same for controls: a
  // name that is no string, an unknown name, an unknown state.
  const char* lines[] = {
      "not json",
      "[1,2,3]",
      R"({"id":1})",
      R"({"id":{},"plugin":"App","method":"getInfo"})",
      R"({"id":1,"plugin":"App","method":"getInfo","options":"x"})",
      R"({"control":5})",
      R"({"control":"noSuchControl"})",
      R"({"control":"appState","state":"asleep"})",
  };
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    app.sendRaw(line);
    auto reply = app.next();
    // A fatal check, because the next line dereferences the reply.
    ASSERT_TRUE(reply);
    EXPECT_TRUE(reply->contains("error")) << reply->dump();
  }
  // The brackets balance, so this is well-formed JSON of 200,000 bytes, far below the default line
  // cap. Only its depth is left as a reason to refuse it.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  app.sendRaw(deep);
  auto reply = app.next();
  ASSERT_TRUE(reply);
  EXPECT_EQ((*reply)["error"], "message nested too deeply");
  // Unknown plugin and method are rejected, not fatal.
  EXPECT_EQ(app.call(2, "Nope", "x")["reject"]["code"], "UNIMPLEMENTED");
  // The id is a string here, so the rejection path is run with both kinds of id.
  EXPECT_EQ(app.call("three", "App", "nope")["reject"]["code"], "UNIMPLEMENTED");
  EXPECT_TRUE(app.call(4, "App", "getInfo").contains("resolve"));
  EXPECT_EQ(app.finish(), 0);
}

// The URL is opened before any listener exists, so the host has to hold the event until
// addListener arrives. The URL must also stay available to getLaunchUrl, which is asked in
// between.
TEST(Headless, ColdLaunchUrlReachesTheFirstListener) {
  HeadlessApp app;
  auto opened = app.control({{"control", "openUrl"},
                             {"url", "travine://item/7"},
                             {"options", {{"UIApplicationOpenURLOptionsSourceApplicationKey", "com.example.mail"}}}});
  EXPECT_EQ(opened["ok"], true);
  EXPECT_EQ(app.call(1, "App", "getLaunchUrl")["resolve"], (ScriptObject{{"url", "travine://item/7"}}));
  auto listener = app.call(2, "App", "addListener", {{"eventName", "appUrlOpen"}});
  auto event = app.waitFor([](const ScriptObject& m) { return m.contains("event"); });
  ASSERT_TRUE(event);
  // The event must name the listener that was added after the URL was opened. A data key with no
  // matching open option, iosOpenInPlace, is still present, as empty text.
  EXPECT_EQ((*event)["listenerId"], listener["resolve"]["listenerId"]);
  EXPECT_EQ((*event)["data"], (ScriptObject{{"url", "travine://item/7"},
                                            {"iosSourceApplication", "com.example.mail"},
                                            {"iosOpenInPlace", ""}}));
}

// The order is mirrored: on the way out appStateChange comes before pause, on the way back resume
// comes before appStateChange. Sorting or grouping events by name would break this.
TEST(Headless, StateChangesArriveInTheDevicesOrder) {
  HeadlessApp app;
  // The event name doubles as the call id, which gives each of the three calls an id of its own.
  for (auto e : {"appStateChange", "pause", "resume"}) app.call(e, "App", "addListener", {{"eventName", e}});
  app.control({{"control", "appState"}, {"state", "background"}});
  app.control({{"control", "appState"}, {"state", "active"}});
  std::vector<std::string> seen;
  // The events are looked for among the lines that were read past while waiting for the answers to
  // the controls, so they have to be written before those answers.
  for (const auto& m : app.skipped) {
    if (!m.contains("event")) continue;
    std::string name = m["event"];
    // Only an event with data gets a suffix. The expected bare "pause" and "resume" therefore also
    // check that these two carry no data.
    if (m.contains("data")) name += m["data"]["isActive"].get<bool>() ? ":true" : ":false";
    seen.push_back(name);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"appStateChange:false", "pause", "resume", "appStateChange:true"}));
  EXPECT_EQ(app.call(9, "App", "getState")["resolve"], (ScriptObject{{"isActive", true}}));
}

// The scene present at the start has index 0, and connected scenes count on from there. A scene
// that is not a window scene takes an index too, but has no windows and no page, so scene 2 ends
// up with page 1.
TEST(Headless, ScenesAndInspection) {
  HeadlessApp app;
  EXPECT_EQ(app.control({{"control", "connectScene"}, {"windowScene", false}})["scene"], 1);
  EXPECT_EQ(app.control({{"control", "connectScene"}})["scene"], 2);
  auto model = app.control({{"control", "inspect"}})["result"];
  ASSERT_EQ(model["scenes"].size(), 3u);
  EXPECT_EQ(model["scenes"][0]["windows"].size(), 1u);
  EXPECT_EQ(model["scenes"][1]["windows"].size(), 0u);
  EXPECT_EQ(model["scenes"][2]["windows"][0]["isKey"], true);
  EXPECT_EQ(model["scenes"][2]["windows"][0]["rootViewController"], "WebHostViewController");
  EXPECT_EQ(model["webView"]["frame"], (ScriptObject{{"x", 0.0}, {"y", 0.0}, {"width", 390.0}, {"height", 844.0}}));
  // The second window scene has a page of its own.
  app.send(ScriptObject{{"id", 5}, {"page", 1}, {"plugin", "App"}, {"method", "getState"}});
  // Lines without an id, such as events, fall back to 0 here and are passed over.
  auto answer = app.waitFor([](const ScriptObject& m) { return m.value("id", 0) == 5; });
  ASSERT_TRUE(answer);
  EXPECT_EQ((*answer)["resolve"]["isActive"], true);
}

// Two pages: every line that comes from a page says which one.
TEST(Headless, EveryPageLineCarriesItsPage) {
  TempDir config;
  config.write("config.json", R"({"plugins": {"Keyboard": {"autoBackdropColor": "dom"}}})");
  HeadlessApp app({"--clock", "virtual", "--config", config.file("config.json")});
  auto connected = app.control({{"control", "connectScene"}});
  EXPECT_EQ(connected["scene"], 1);
  EXPECT_EQ(connected["page"], 1);
  // Both pages use the id "listen". Each answer is awaited before the next call goes out, so the
  // second cannot be mistaken for the first.
  for (int page : {0, 1}) {
    app.send({{"id", "listen"},
              {"page", page},
              {"plugin", "Keyboard"},
              {"method", "addListener"},
              {"options", {{"eventName", "keyboardWillShow"}}}});
    auto answer = app.waitFor([](const ScriptObject& m) { return m.value("id", "") == "listen"; });
    ASSERT_TRUE(answer);
    EXPECT_EQ((*answer)["page"], page);
    // Listener ids restart in each page: only "page" tells them apart.
    EXPECT_EQ((*answer)["resolve"]["listenerId"], "1");
  }
  // Drops the lines from the setup, so the loop below judges only what the keyboard control
  // causes.
  app.skipped.clear();
  app.control({{"control", "keyboardWillShow"}, {"height", 300}});
  // A second round trip, so that lines written after the keyboard control's own answer are also
  // read before the loop looks at them.
  app.control({{"control", "sync"}});
  std::map<std::string, std::set<int>> pagesOf;
  // A line of none of the three known kinds lands under "other". It must still carry a page,
  // though its set is not compared.
  for (const auto& m : app.skipped) {
    ASSERT_TRUE(m.contains("page")) << m.dump();
    std::string kind = m.contains("domEvent") ? "domEvent"
                       : m.contains("event")  ? "event"
                       : m.contains("script") ? "script"
                                              : "other";
    pagesOf[kind].insert(m["page"].get<int>());
  }
  // Sets ignore how often a page wrote a line of a kind; they only require that both pages wrote
  // at least one and that no third page appears.
  EXPECT_EQ(pagesOf["domEvent"], (std::set<int>{0, 1}));
  EXPECT_EQ(pagesOf["event"], (std::set<int>{0, 1}));
  EXPECT_EQ(pagesOf["script"], (std::set<int>{0, 1}));

  // A call refused by its page says so, with the page; input lines that are
  // not calls of a page carry none.
  app.send({{"id", 3}, {"page", 1}, {"plugin", "Share"}, {"method", "share"}, {"options", {{"text", "hi"}}}});
  app.control({{"control", "sync"}});
  // Reuses id 3 on the same page. The refusal names the page but leaves the id out, so it cannot
  // be taken for the answer to the share call.
  app.send({{"id", 3}, {"page", 1}, {"plugin", "App"}, {"method", "getInfo"}});
  auto refused = app.waitFor([](const ScriptObject& m) { return m.contains("error"); });
  ASSERT_TRUE(refused);
  EXPECT_EQ((*refused)["page"], 1);
  EXPECT_FALSE(refused->contains("id"));
  app.sendRaw("not json");
  auto error = app.waitFor([](const ScriptObject& m) { return m.contains("error"); });
  ASSERT_TRUE(error);
  EXPECT_FALSE(error->contains("page"));
}

// A refused call that carries a usable id gets it back.
// A page that writes all its calls before it reads an answer: the host
// goes on taking in input while its answers wait, so neither side waits on
// the other for good, and every call is answered in order.
TEST(Headless, APageThatWritesEverythingBeforeReadingIsAnswered) {
  HeadlessApp app;
  // A line takes 58 bytes plus the digits of its id, which makes about 3.8 MB of input in all.
  constexpr int kCalls = 60000;  // input and answers each well past a pipe's size
  std::string lines;
  for (int i = 0; i < kCalls; ++i)
    lines += R"({"id":)" + std::to_string(i) + R"(,"plugin":"Filesystem","method":"checkPermissions"})" + "\n";
  // The write runs on its own thread so that this one can time it. Nothing reads an answer until
  // the write has ended, which is the very situation under test.
  auto written = std::async(std::launch::async, [&] { return app.writeRaw(lines); });
  // The kill has to come before the return in FAIL: the destructor of a future from std::async
  // waits for its thread, so a writer still blocked on a full pipe would hang the test there.
  if (written.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
    ::kill(app.pid(), SIGKILL);  // the writer then fails and the test ends
    FAIL() << "the host stopped taking input while its answers waited";
  }
  EXPECT_TRUE(written.get());
  // The ids were sent as 0, 1, 2 and so on, so comparing with the loop counter checks the order as
  // well as the count.
  for (int i = 0; i < kCalls; ++i) {
    auto answer = app.next();
    ASSERT_TRUE(answer) << "no answer to call " << i;
    ASSERT_EQ((*answer)["id"], i);
  }
  EXPECT_EQ(app.finish(), 0);
}

TEST(Headless, RefusedCallsEchoTheirId) {
  HeadlessApp app;
  struct Case {
    ScriptObject line;
    ScriptObject id;  // null: no id in the answer
    const char* error;
  };
  // Each line has one fault, so the message shows which check refused it. Only page 0 exists here,
  // hence "no page 2". In the last case the id itself is the fault, and there is nothing usable to
  // echo.
  const Case cases[] = {
      {{{"id", 4}, {"page", 2}, {"plugin", "App"}, {"method", "getInfo"}}, 4, "no page 2"},
      {{{"id", "x"}, {"page", -1}, {"plugin", "App"}, {"method", "getInfo"}}, "x", "\"page\" must be a page index"},
      {{{"id", 5}, {"plugin", 5}, {"method", "getInfo"}}, 5, "\"plugin\" must be a string"},
      {{{"id", 6}, {"plugin", "App"}}, 6, "\"method\" must be a string"},
      {{{"id", 7}, {"plugin", "App"}, {"method", "getInfo"}, {"options", 1}}, 7, "\"options\" must be an object"},
      {{{"id", ScriptObject::object()}, {"plugin", "App"}, {"method", "getInfo"}},
       nullptr,
       "\"id\" must be a number or a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line.dump());
    app.send(c.line);
    // Takes the very next line rather than searching for a match, so stray output before the
    // refusal fails the test too.
    auto reply = app.next();
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["error"], c.error);
    if (c.id.is_null())
      EXPECT_FALSE(reply->contains("id"));
    else
      EXPECT_EQ((*reply)["id"], c.id);
  }
  EXPECT_EQ(app.finish(), 0);
}

// "scene" is the index connectScene answers with, for every control.
TEST(Headless, OneSceneIndexForEveryControl) {
  // Scene 1 has no page, so scene 2 holds page 1 and the two indexes differ. A control that took
  // "scene" for a page index would reach the wrong target or none.
  HeadlessApp app;
  EXPECT_EQ(app.control({{"control", "connectScene"}, {"windowScene", false}})["scene"], 1);
  auto second = app.control({{"control", "connectScene"}});
  EXPECT_EQ(second["scene"], 2);
  EXPECT_EQ(second["page"], 1);
  // Presents a browser on page 1, which is scene 2. The cases below depend on it being there, and
  // on scene 0 having none.
  app.send({{"id", 1},
            {"page", 1},
            {"plugin", "Browser"},
            {"method", "open"},
            {"options", {{"url", "https://example.com"}, {"presentationStyle", "popover"}}}});
  auto opened = app.waitFor([](const ScriptObject& m) { return m.value("id", 0) == 1; });
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->contains("resolve")) << opened->dump();
  struct Case {
    ScriptObject control;
    const char* error;  // null: ok
  };
  // The cases share one host and run in order. Valid indexes are 0 to 2, so 3 is unknown, and "2"
  // as text is refused although the number 2 is accepted. The successful dismissPopover must stay
  // after the successful browserLoaded, which needs the sheet still presented.
  const Case cases[] = {
      {{{"control", "browserLoaded"}, {"scene", 0}}, "no browser sheet is presented"},
      {{{"control", "browserLoaded"}, {"scene", 1}}, "scene 1 is not a window scene"},
      {{{"control", "browserLoaded"}, {"scene", 3}}, "no scene 3"},
      {{{"control", "browserLoaded"}, {"scene", "2"}}, "\"scene\" must be a scene index"},
      {{{"control", "browserLoaded"}, {"scene", 2}}, nullptr},
      {{{"control", "keyboardWillShow"}, {"height", 10}, {"scene", 1}}, "scene 1 is not a window scene"},
      {{{"control", "scrollWebView"}, {"scene", 1}}, "scene 1 is not a window scene"},
      {{{"control", "viewDidAppear"}, {"scene", 1}}, "scene 1 is not a window scene"},
      {{{"control", "openUrl"}, {"url", "travine://a"}, {"scene", 3}}, "no scene 3"},
      {{{"control", "universalLink"}, {"url", "https://example.com/a"}, {"scene", 3}}, "no scene 3"},
      {{{"control", "openUrl"}, {"url", "travine://a"}, {"scene", 2}}, nullptr},
      {{{"control", "dismissPopover"}, {"scene", 0}}, "nothing is presented"},
      {{{"control", "dismissPopover"}, {"scene", 2}}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.control.dump());
    auto reply = app.control(c.control);
    if (c.error)
      EXPECT_EQ(reply["error"], c.error) << reply.dump();
    else
      EXPECT_EQ(reply["ok"], true) << reply.dump();
  }
  // The popover dismissed was page 1's: page 0 never had one.
  EXPECT_EQ(app.control({{"control", "inspect"}})["result"]["presentations"].size(), 0u);
}

// connectScene refuses what it cannot use, and connects nothing then.
TEST(Headless, ConnectSceneChecksItsInput) {
  HeadlessApp app;
  // Each entry holds only the fields under test; the loop adds the control name. A wrong type and
  // text that does not parse as a URL get different messages.
  const std::pair<ScriptObject, const char*> cases[] = {
      {{{"universalLink", 5}}, "\"universalLink\" must be text"},
      {{{"universalLink", "http://[bad"}}, "not a URL: http://[bad"},
      {{{"role", 5}}, "\"role\" must be text"},
      {{{"windowScene", "yes"}}, "\"windowScene\" must be a boolean"},
      {{{"url", 5}}, "\"url\" must be text"},
      {{{"urls", "travine://a"}}, "\"urls\" must be a list"},
  };
  for (const auto& [fields, error] : cases) {
    SCOPED_TRACE(fields.dump());
    // A copy, since the table is const and the control name has to be added.
    auto message = fields;
    message["control"] = "connectScene";
    auto reply = app.control(message);
    EXPECT_EQ(reply["error"], error) << reply.dump();
  }
  auto model = app.control({{"control", "inspect"}})["result"];
  // After six refusals only the starting scene is left. The good call below then gets index 1, so
  // a refused attempt does not use up an index either.
  EXPECT_EQ(model["scenes"].size(), 1u);
  auto ok = app.control({{"control", "connectScene"}, {"universalLink", "https://example.com/x"}, {"role", "r"}});
  EXPECT_EQ(ok["scene"], 1);
  EXPECT_EQ(app.control({{"control", "inspect"}})["result"]["scenes"][1]["role"], "r");
}

// The barrier waits for the work that a call's main-queue work schedules in
// turn: around Browser.close a script gives the same answers every time.
TEST(Headless, BrowserCloseIsDeterministicAcrossRuns) {
  for (const char* clock : {"virtual", "real"}) {
    // One pass could succeed by lucky timing, so each clock gets 20 fresh processes.
    for (int run = 0; run < 20; ++run) {
      SCOPED_TRACE(std::string(clock) + " run " + std::to_string(run));
      HeadlessApp app({"--clock", clock});
      auto opened = app.call(1, "Browser", "open", {{"url", "https://example.com"}});
      ASSERT_TRUE(opened.contains("resolve")) << opened.dump();
      // Sent without waiting for its answer, so inspect follows right behind it. The model must
      // already show the browser gone, which holds only if inspect waits for the work the close
      // has started.
      app.send({{"id", 2}, {"plugin", "Browser"}, {"method", "close"}});
      auto model = app.control({{"control", "inspect"}})["result"];
      EXPECT_EQ(model["browser"]["prepared"], false);
      EXPECT_EQ(model["presentations"].size(), 0u);
      auto closed = app.take([](const ScriptObject& m) { return m.value("id", 0) == 2; });
      ASSERT_TRUE(closed);
      EXPECT_TRUE(closed->contains("resolve")) << closed->dump();
      // With the browser gone a second close has nothing to act on and must be rejected, not
      // resolved again.
      auto again = app.call(3, "Browser", "close");
      EXPECT_EQ(again["reject"]["message"], "No active window to close!") << again.dump();
      EXPECT_EQ(app.finish(), 0);
    }
  }
}

// The virtual clock starts at 0, so advancing it by 1.5 answers 1.5. With the real clock the same
// control is an error, and the host still answers calls afterwards.
TEST(Headless, VirtualClockAdvancesOnlyWhenAsked) {
  HeadlessApp app;
  EXPECT_EQ(app.control({{"control", "advanceClock"}, {"seconds", 1.5}})["clock"], 1.5);
  HeadlessApp real({"--clock", "real"});
  EXPECT_TRUE(real.control({{"control", "advanceClock"}, {"seconds", 1}}).contains("error"));
  EXPECT_EQ(real.call(1, "App", "getState")["resolve"]["isActive"], true);
  EXPECT_EQ(real.finish(), 0);
}

}  // namespace

namespace {

// The device comes from the flags, else the config, else the phone; a name
// that is no device stops the start.
TEST(Headless, TheDeviceComesFromTheFlagsThenTheConfig) {
  struct Case {
    const char* config;
    std::vector<std::string> flags;
    const char* kind;
    const char* orientation;
    double width;
  };
  // In turn: nothing set, both values from the config, a device without an orientation (portrait
  // then), and flags that beat the config. Turning the phone swaps its sides: 390 by 844 in
  // portrait gives a width of 844 in landscape.
  const Case cases[] = {
      {R"({})", {}, "phone", "portrait", 390},
      {R"({"device": "pad", "orientation": "landscape"})", {}, "pad", "landscape", 1366},
      {R"({"device": "window"})", {}, "window", "portrait", 1024},
      {R"({"device": "pad"})", {"--device", "phone", "--orientation", "landscape"}, "phone", "landscape", 844},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    TempDir config;
    config.write("config.json", c.config);
    std::vector<std::string> flags = {"--clock", "virtual", "--config", config.file("config.json")};
    flags.insert(flags.end(), c.flags.begin(), c.flags.end());
    HeadlessApp app(flags);
    auto device = app.control({{"control", "inspect"}})["result"]["device"];
    EXPECT_EQ(device["kind"], c.kind);
    EXPECT_EQ(device["orientation"], c.orientation);
    EXPECT_EQ(device["width"], c.width);
  }
  TempDir config;
  config.write("config.json", R"({"device": "tablet"})");
  HeadlessApp app({"--clock", "virtual", "--config", config.file("config.json")});
  // No line is sent: the process must end by itself with status 2.
  EXPECT_EQ(app.finish(), 2);
}

}  // namespace
