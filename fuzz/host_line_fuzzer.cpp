// One host input line, parsed as the headless host parses it and routed
// through a BridgeHost to every registered plugin, with the main queue on a
// virtual clock drained (and the clock moved past every layout timer) after
// each input. A fresh scene and bridge serve each input, so a finding
// replays from its input alone. The app container lies in a hostile layout
// whose outside items must stay untouched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string_view>

#include "app/app_classes.h"
#include "app/app_delegate.h"
#include "fuzz/fuzz_support.h"
#include "host/bridge_host.h"
#include "host/host_environment.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/container.h"
#include "platform/foundation/log.h"
#include "platform/uikit/application.h"
#include "plugin/message_codec.h"

namespace {

// Keeps what the page would receive, so every message is also serialised.
class SinkConnection : public PageConnection {
 public:
  void send(const ScriptObject& message) override {
    std::string text = serializeMessage(message);
    fuzzing::check(parseMessage(text).has_value(), "a native message does not parse back");
  }
  void fireDomEvent(const std::string&, const std::string&, const std::optional<std::string>&) override {}
  std::shared_ptr<webkit::ScriptBackend> scriptBackend() override { return nullptr; }
};

struct World {
  fuzzing::HostileLayout layout;
  std::shared_ptr<dispatch::VirtualClock> clock = std::make_shared<dispatch::VirtualClock>();
  std::shared_ptr<dispatch::ManualQueue> main = std::make_shared<dispatch::ManualQueue>(clock);
  std::shared_ptr<SinkConnection> page = std::make_shared<SinkConnection>();

  World() {
    // "downloadFile" may name any host: every transfer goes to a closed
    // loopback port instead, so fuzzing never reaches the network.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "ALL_PROXY", "all_proxy"})
      setenv(name, "http://127.0.0.1:9", 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    main->bindToCurrentThread();
    dispatch::installMainQueue(main);
    foundation::setLogSink([](const std::string&) {}, true);
    fuzzing::check(foundation::Container::setRoot(layout.container()), "container");
    registerAppClasses();
    auto page = this->page;
    HostEnvironment::shared().setConnectionFactory([page] { return page; });
  }

  void settle() {
    for (int round = 0; round < 4; ++round) {
      main->drain();
      main->advanceBy(1.0);
    }
    main->drain();
  }
};

World& world() {
  // Never destroyed (the app outlives every input); its folder goes at exit.
  static World* w = [] {
    auto* created = new World();
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(world().layout.base(), ignored);
    });
    return created;
  }();
  return *w;
}

// A raw location (no "directory") is by design unchecked: fuzzed, it would
// remove or overwrite real files of this machine, relative to the working
// folder or absolute. Every Filesystem call is therefore given a root when
// it names none; rooted locations are the ones under test here, and raw
// paths are fuzzed without touching anything by the file_url target.
void keepFileCallsRooted(ScriptObject& message) {
  if (message.value("plugin", ScriptObject()) != "Filesystem") return;
  auto& options = message["options"];
  if (!options.is_object()) return;
  auto directory = options.find("directory");
  if (directory == options.end() || !directory->is_string() || directory->get_ref<const std::string&>().empty())
    options["directory"] = "DOCUMENTS";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto& w = world();
  auto& app = uikit::Application::shared();
  app.setDelegate(std::make_shared<AppDelegate>());
  app.connectScene(uikit::kWindowSceneSessionRoleApplication, true, {});
  app.transitionTo(uikit::ApplicationState::active);
  auto bridges = HostEnvironment::shared().bridges();
  fuzzing::check(bridges.size() == 1, "one bridge per input");
  auto bridge = bridges.front();
  w.settle();

  std::string_view line(reinterpret_cast<const char*>(data), size);
  auto parsed = parseMessage(line, DuplicateKeys::reject);
  if (parsed && parsed->is_object() && !parsed->contains("control") && !BridgeHost::validateCall(*parsed)) {
    keepFileCallsRooted(*parsed);
    bridge->handleCall(std::move(*parsed));
    bridge->flushCalls();
    w.settle();
    bridge->flushCalls();
  }
  w.layout.verifyUntouched();

  bridge->shutdown();
  bridge.reset();
  bridges.clear();
  app.reset();
  HostEnvironment::shared().reset();
  auto page = w.page;
  HostEnvironment::shared().setConnectionFactory([page] { return page; });
  w.settle();
  w.layout.verifyUntouched();
  return 0;
}
