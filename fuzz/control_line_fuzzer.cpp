// Control lines, as the headless host runs them: an input is a few lines,
// each a control ({"control": ...}) or a call to a page (so that sheets,
// listeners and the keyboard have something to act on), run in order on a
// virtual-clock main queue, with the follow-on work drained before every
// control as the host's barrier does. Every reply must be an object that
// serialises and parses back. Each input gets a fresh clock, device, scene
// and bridge, so a finding replays from its input alone. Filesystem calls
// are left to the host_line target, which keeps them inside a hostile
// layout.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "app/app_classes.h"
#include "app/app_delegate.h"
#include "fuzz/fuzz_support.h"
#include "host/bridge_host.h"
#include "host/headless/controls.h"
#include "host/headless/headless_connection.h"
#include "host/host_environment.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/log.h"
#include "platform/haptics/haptic_engine.h"
#include "platform/haptics/playback_log.h"
#include "platform/uikit/application.h"
#include "platform/uikit/screen.h"
#include "plugin/message_codec.h"
#include "plugins/keyboard/keyboard_plugin.h"

namespace {

constexpr size_t kMaxLines = 16;

struct World {
  std::shared_ptr<LineWriter> writer;
  std::shared_ptr<dispatch::ManualQueue> main;
  size_t nextPage = 0;

  World() {
    FILE* sink = std::fopen("/dev/null", "w");
    fuzzing::check(sink != nullptr, "/dev/null");
    writer = std::make_shared<LineWriter>(sink);
    foundation::setLogSink([](const std::string&) {}, true);
    registerAppClasses();
    registerAllControls();
  }

  // A fresh main queue on a fresh virtual clock, and fresh script results.
  void reset() {
    main = std::make_shared<dispatch::ManualQueue>(std::make_shared<dispatch::VirtualClock>());
    main->bindToCurrentThread();
    dispatch::installMainQueue(main);
    auto& controls = Controls::shared();
    controls.manualQueue = main;
    controls.scriptResults = std::make_shared<ScriptResults>();
    nextPage = 0;
    HostEnvironment::shared().reset();
    HostEnvironment::shared().setConnectionFactory(
        [this] { return std::make_shared<HeadlessConnection>(writer, Controls::shared().scriptResults, nextPage++); });
    uikit::Device::setProfile(uikit::DeviceProfile::phone());
    auto& hardware = haptics::HapticHardware::shared();
    hardware.setSupportsHaptics(std::nullopt);
    hardware.setFaults({});
    haptics::PlaybackLog::shared().clear();
    KeyboardPlugin::resetProcessState();
  }

  // What the host's barrier does before a control: calls invoked, and the
  // main-queue work they set off run until nothing is ready.
  void settle() {
    for (int turn = 0; turn < 64; ++turn) {
      bool idle = true;
      for (auto& bridge : HostEnvironment::shared().bridges()) {
        bridge->flushCalls();
        idle = idle && bridge->callQueue().idle();
      }
      main->drain();
      if (idle && !main->hasReadyWork()) return;
    }
  }
};

World& world() {
  // Never destroyed: the application outlives every input.
  static World* w = new World();
  return *w;
}

void runLine(World& w, std::string_view line) {
  auto parsed = parseMessage(line, DuplicateKeys::reject);
  if (!parsed || !parsed->is_object()) return;
  auto& message = *parsed;
  if (message.contains("control")) {
    w.settle();
    auto reply = Controls::shared().run(message);
    fuzzing::check(reply.is_object(), "a control reply is not an object");
    fuzzing::check(reply.contains("error") || reply.value("ok", false) == true, "a control reply says nothing");
    auto text = serializeMessage(reply);
    fuzzing::check(parseMessage(text).has_value(), "a control reply does not parse back");
    return;
  }
  if (BridgeHost::validateCall(message) || message["plugin"] == "Filesystem") return;
  size_t page = 0;
  if (auto it = message.find("page"); it != message.end()) {
    if (!it->is_number_unsigned()) return;
    page = it->get<size_t>();
  }
  if (auto bridge = bridgeAt(page)) bridge->handleCall(std::move(message));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& w = world();
  w.reset();
  auto& app = uikit::Application::shared();
  app.setDelegate(std::make_shared<AppDelegate>());
  app.connectScene(uikit::kWindowSceneSessionRoleApplication, true, {});
  app.transitionTo(uikit::ApplicationState::active);
  w.settle();

  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (size_t lines = 0; lines < kMaxLines && !input.empty(); ++lines) {
    auto end = input.find('\n');
    runLine(w, input.substr(0, end));
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  }
  w.settle();

  for (auto& bridge : HostEnvironment::shared().bridges()) bridge->shutdown();
  app.reset();
  w.main->drain();
  HostEnvironment::shared().reset();
  return 0;
}
