/*
 * Drives the haptics plugin through its script entry point and checks what reaches a process-wide
 * playback log. Each test sends calls through run(), which confirms that the call is answered at
 * once with the log still empty, then drains the virtual main queue and hands back what was
 * played. The log, the simulated hardware and the device profile outlive a single test, so the
 * fixture resets them on construction and puts hardware and profile back at the end. Engine
 * lifetimes are checked by moving virtual time rather than by waiting.
 */
#include "plugins/haptics/haptics_plugin.h"

#include <gtest/gtest.h>

#include "platform/haptics/haptic_engine.h"
#include "platform/haptics/playback_log.h"
#include "platform/uikit/screen.h"
#include "tests/support/fake_bridge.h"
#include "tests/support/virtual_main.h"

namespace {

using haptics::PlayedKind;
using testing_support::makeCall;

// The shared log, hardware and profile must be set before the first call, because what a vibration
// plays depends on them.
class HapticsPluginTest : public ::testing::Test {
 protected:
  HapticsPluginTest() {
    haptics::PlaybackLog::shared().clear();
    haptics::HapticHardware::shared().reset();
    uikit::Device::setProfile(uikit::DeviceProfile::phone());
  }
  // Draining comes first, so that blocks still queued run while the plugin and the sink exist and
  // before the hardware settings are put back.
  ~HapticsPluginTest() override {
    main.drain();
    haptics::HapticHardware::shared().reset();
    uikit::Device::setProfile(uikit::DeviceProfile::phone());
  }

  // Invokes `method`, checks that it resolved before any feedback ran, then
  // runs the main queue and returns what was played.
  std::vector<haptics::Played> run(const std::string& method, ScriptObject options = ScriptObject::object()) {
    // Cleared per call, so the returned entries belong to this call alone.
    haptics::PlaybackLog::shared().clear();
    auto call = makeCall(sink, ++nextId, "Haptics", method, std::move(options));
    EXPECT_TRUE(plugin->invoke(method, call));
    // Read before the queue is drained; an answer sent from a queued block would be missing here
    // and fail the check.
    auto answer = sink->answerFor(nextId);
    EXPECT_TRUE(answer && answer->success && !answer->data) << method << " must resolve at once without data";
    EXPECT_TRUE(haptics::PlaybackLog::shared().entries().empty()) << "feedback runs on the main queue";
    main.drain();
    return haptics::PlaybackLog::shared().entries();
  }

  // Declared first and therefore destroyed last, after the plugin and the sink.
  testing_support::VirtualMain main;
  std::shared_ptr<testing_support::RecordingSink> sink = std::make_shared<testing_support::RecordingSink>();
  std::shared_ptr<HapticsPlugin> plugin = std::make_shared<HapticsPlugin>();
  // Raised before each call, so answerFor() finds the answer to this call and not to an earlier
  // one.
  int nextId = 0;
};

// LIGHT, MEDIUM and HEAVY give 0, 1 and 2. Whatever else is passed gives 2, the same as no option:
// "light" plays as 2 and not 0, and a number or null under "style" is treated like a missing
// value.
TEST_F(HapticsPluginTest, ImpactStyleMappingIsExactAndCaseSensitive) {
  struct Case {
    ScriptObject options;
    int style;
  } cases[] = {
      {ScriptObject::object(), 2}, {{{"style", "LIGHT"}}, 0}, {{{"style", "MEDIUM"}}, 1},
      {{{"style", "HEAVY"}}, 2},   {{{"style", "light"}}, 2}, {{{"style", "Medium"}}, 2},
      {{{"style", "SOFT"}}, 2},    {{{"style", 0}}, 2},       {{{"style", nullptr}}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    auto played = run("impact", c.options);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].kind, PlayedKind::impact);
    EXPECT_EQ(played[0].style, c.style);
  }
}

// The fallback is 0, which is also the value for SUCCESS, so only WARNING and ERROR show that the
// text is matched at all. "Error" in mixed case therefore gives 0, not 2.
TEST_F(HapticsPluginTest, NotificationTypeMappingIsExactAndCaseSensitive) {
  struct Case {
    ScriptObject options;
    int type;
  } cases[] = {
      {ScriptObject::object(), 0}, {{{"type", "WARNING"}}, 1}, {{{"type", "ERROR"}}, 2},   {{{"type", "SUCCESS"}}, 0},
      {{{"type", "warning"}}, 0},  {{{"type", "Error"}}, 0},   {{{"type", "FAILURE"}}, 0}, {{{"type", true}}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.dump());
    auto played = run("notification", c.options);
    ASSERT_EQ(played.size(), 1u);
    EXPECT_EQ(played[0].kind, PlayedKind::notification);
    EXPECT_EQ(played[0].style, c.type);
  }
}

// Durations arrive in milliseconds and are played in seconds, so 1500 becomes 1.5 and a missing
// one becomes 0.3. When the hardware, the engine, the pattern or the player is not available,
// exactly one alert sound takes the haptic's place.
TEST_F(HapticsPluginTest, VibratePlaysAFullStrengthHapticOrFallsBackToTheSoundOnce) {
  struct Case {
    const char* name;
    ScriptObject options;
    std::optional<bool> supports;  // absent: follows the device
    haptics::HapticFaults faults;
    bool pad;
    std::optional<double> duration;  // absent: the vibrate sound
  } cases[] = {
      {"default length", ScriptObject::object(), std::nullopt, {}, false, 0.3},
      {"1500 ms", {{"duration", 1500}}, std::nullopt, {}, false, 1.5},
      {"fractional ms", {{"duration", 12.5}}, std::nullopt, {}, false, 0.0125},
      {"text duration reads as absent", {{"duration", "1500"}}, std::nullopt, {}, false, 0.3},
      {"unsupported hardware", {{"duration", 1500}}, false, {}, false, std::nullopt},
      {"pad without haptics", ScriptObject::object(), std::nullopt, {}, true, std::nullopt},
      {"engine start fails", ScriptObject::object(), true, {.engineStart = true}, false, std::nullopt},
      {"pattern fails", ScriptObject::object(), true, {.pattern = true}, false, std::nullopt},
      {"player fails", ScriptObject::object(), true, {.player = true}, false, std::nullopt},
      {"negative duration", {{"duration", -5}}, true, {}, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    uikit::Device::setProfile(c.pad ? uikit::DeviceProfile::pad() : uikit::DeviceProfile::phone());
    // Support and faults are set anew in each round, since the hardware is shared and the previous
    // row's values would otherwise carry over.
    haptics::HapticHardware::shared().setSupportsHaptics(c.supports);
    haptics::HapticHardware::shared().setFaults(c.faults);
    auto played = run("vibrate", c.options);
    ASSERT_EQ(played.size(), 1u);
    if (c.duration) {
      EXPECT_EQ(played[0].kind, PlayedKind::continuous);
      // The -1 stands in for a missing duration, so the comparison fails instead of reading an
      // empty optional.
      EXPECT_DOUBLE_EQ(played[0].duration.value_or(-1), *c.duration);
      EXPECT_EQ(played[0].intensity, 1.0);
      EXPECT_EQ(played[0].sharpness, 1.0);
    } else {
      EXPECT_EQ(played[0].kind, PlayedKind::alertSound);
      EXPECT_EQ(played[0].soundId, 4095u);
      EXPECT_FALSE(played[0].duration);
    }
    // Ten virtual seconds outlast the longest haptic in the table, 1.5 s, so no engine is carried
    // into the next row.
    main.advance(10);  // let every engine go
  }
}

// Both haptics start at the same virtual time and last 1.5 s and 0.5 s. The checks fall at 0.6,
// 1.4 and 1.6 s: first the short one's engine is gone, then the long one's is still held, then
// both are gone.
TEST_F(HapticsPluginTest, EachVibrationKeepsItsOwnEngineUntilItsHapticEnds) {
  // The count covers the whole process, so the test compares differences from this starting value.
  int before = haptics::HapticEngine::liveCount();
  run("vibrate", {{"duration", 1500}});
  run("vibrate", {{"duration", 500}});
  EXPECT_EQ(haptics::HapticEngine::liveCount(), before + 2);
  main.advance(0.6);
  EXPECT_EQ(haptics::HapticEngine::liveCount(), before + 1);
  main.advance(0.8);
  EXPECT_EQ(haptics::HapticEngine::liveCount(), before + 1);
  main.advance(0.2);
  EXPECT_EQ(haptics::HapticEngine::liveCount(), before);
}

TEST_F(HapticsPluginTest, AResetEngineRestartsOrFallsBackToTheSound) {
  run("vibrate", {{"duration", 1500}});
  auto engine = haptics::HapticEngine::mostRecent();
  ASSERT_TRUE(engine);
  haptics::PlaybackLog::shared().clear();
  // The main queue is not drained between the reset and the checks, so the restart has to happen
  // inside the reset handler itself.
  engine->simulateReset();
  EXPECT_TRUE(engine->isRunning()) << "restarted";
  EXPECT_TRUE(haptics::PlaybackLog::shared().entries().empty());

  // With starting now set to fail, the same handler cannot restart the engine and plays the alert
  // sound instead.
  haptics::HapticHardware::shared().setFaults({.engineStart = true});
  engine->simulateReset();
  auto played = haptics::PlaybackLog::shared().entries();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].kind, PlayedKind::alertSound);
  // The test's own reference must go first, or it would keep the engine alive and hide whether the
  // handler does.
  engine.reset();
  main.advance(2);
  EXPECT_FALSE(haptics::HapticEngine::mostRecent()) << "the reset handler keeps no cycle";
}

TEST_F(HapticsPluginTest, SelectionTicksOnlyInsideASeries) {
  EXPECT_TRUE(run("selectionChanged").empty()) << "before any start";
  EXPECT_TRUE(run("selectionStart").empty()) << "start only prepares";
  auto first = plugin->implementation->selectionFeedbackGenerator;
  ASSERT_TRUE(first);
  EXPECT_EQ(first->prepareCount(), 1);

  auto tick = run("selectionChanged");
  ASSERT_EQ(tick.size(), 1u);
  EXPECT_EQ(tick[0].kind, PlayedKind::selection);
  // The count rises from 1 to 2 on the generator made by the start, so a tick reuses that
  // generator instead of making another.
  EXPECT_EQ(first->prepareCount(), 2) << "prepared again after each tick";

  run("selectionStart");
  EXPECT_NE(plugin->implementation->selectionFeedbackGenerator, first) << "a second start replaces the generator";

  run("selectionEnd");
  EXPECT_FALSE(plugin->implementation->selectionFeedbackGenerator);
  EXPECT_TRUE(run("selectionChanged").empty()) << "after the end";
}

TEST_F(HapticsPluginTest, FeedbackAskedForIsProducedEvenIfThePluginGoes) {
  auto call = makeCall(sink, 1, "Haptics", "impact", {{"style", "LIGHT"}});
  plugin->invoke("impact", call);
  // The plugin is dropped between the call and the drain, so the queued feedback must not need the
  // plugin to be alive when it runs.
  plugin.reset();
  main.drain();
  auto played = haptics::PlaybackLog::shared().entries();
  ASSERT_EQ(played.size(), 1u);
  EXPECT_EQ(played[0].style, 0);
}

}  // namespace
