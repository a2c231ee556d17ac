#include "host/desktop/desktop_host.h"

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "host/bridge_host.h"
#include "host/desktop/desktop_keyboard.h"
#include "host/desktop/desktop_window.h"
#include "host/desktop/webkit_page.h"
#include "host/headless/controls.h"
#include "host/host_environment.h"
#include "host/message_codec.h"
#include "host/web_host_view_controller.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/container.h"
#include "platform/foundation/log.h"
#include "platform/uikit/application.h"
#include "platform/uikit/screen.h"

namespace {

struct DesktopState {
  DesktopOptions options;
  std::shared_ptr<dispatch::GLibMainQueue> glib;
  std::vector<std::shared_ptr<WebKitPage>> pages;
  std::unique_ptr<DesktopWindow> window;
  std::unique_ptr<DesktopKeyboard> keyboard;
  size_t nextE2ePage = 0;
  int status = 0;
  bool finishing = false;
};

DesktopState& state() {
  static DesktopState s;
  return s;
}

void printLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void finish(int status) {
  auto& s = state();
  if (s.finishing) return;
  s.finishing = true;
  s.status = status;
  s.glib->quit();
}

void screenshotAndFinish(int status) {
  auto& s = state();
  if (s.options.screenshot.empty()) return finish(status);
  s.window->afterSettled([status] {
    std::string error;
    if (state().window->saveScreenshot(state().options.screenshot, error)) {
      printLine("screenshot: " + state().options.screenshot);
      finish(status);
    } else {
      std::fprintf(stderr, "hybrid-app: screenshot failed: %s\n", error.c_str());
      finish(1);
    }
  });
}

void loadNextE2ePage(WebKitPage& page) {
  auto& s = state();
  if (s.nextE2ePage >= s.options.e2ePages.size()) return finish(0);
  page.loadAppPath(s.options.e2ePages[s.nextE2ePage++]);
}

ScriptObject pixelJson(const std::optional<Pixel>& p) {
  if (!p) return nullptr;
  return ScriptObject::array({p->red, p->green, p->blue});
}

void handleHostRequest(const std::weak_ptr<WebKitPage>& weakPage, const std::string& kind, const ScriptObject& payload,
                       WebKitPage::HostReply reply) {
  auto& s = state();
  bool e2e = !s.options.e2ePages.empty();
  if (kind == "log") {
    printLine(payload.is_string() ? payload.get<std::string>() : serializeMessage(payload));
    return reply(ScriptObject(nullptr));
  }
  if (kind == "focus") {
    if (s.keyboard && payload.is_object()) s.keyboard->pageFocusChanged(payload.value("editable", false) == true);
    return reply(ScriptObject(nullptr));
  }
  if (kind == "tourDone") {
    bool ok = !payload.is_object() || payload.value("ok", true);
    printLine(ok ? "tour: done" : "tour: failed");
    reply(ScriptObject(nullptr));
    return screenshotAndFinish(ok ? 0 : 1);
  }
  // The self-tour picks an activity on the share sheet it opened.
  if (kind == "press" && (e2e || s.options.tour)) {
    if (!payload.is_string()) return reply(std::unexpected("press takes a button label"));
    return reply(ScriptObject(s.window->pressSheetButton(payload.get<std::string>())));
  }
  if (!e2e) return reply(std::unexpected("unknown host request " + kind));
  // Test-only requests, present only when the host runs the e2e pages.
  if (kind == "control") {
    if (!payload.is_object()) return reply(std::unexpected("a control is an object"));
    return reply(Controls::shared().run(payload));
  }
  if (kind == "stats") {
    auto page = weakPage.lock();
    return reply(ScriptObject{{"refused", page ? page->refusedMessages() : 0}});
  }
  if (kind == "probe") {
    std::vector<std::pair<double, double>> points;
    if (payload.is_array())
      for (const auto& p : payload)
        if (p.is_array() && p.size() == 2 && p[0].is_number() && p[1].is_number())
          points.emplace_back(p[0].get<double>(), p[1].get<double>());
    s.window->afterSettled([points, reply] {
      ScriptObject out = ScriptObject::array();
      for (const auto& pixel : state().window->probe(points)) out.push_back(pixelJson(pixel));
      reply(out);
    });
    return;
  }
  if (kind == "clipboard") {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    ScriptObject out = text ? ScriptObject(std::string(text)) : ScriptObject(nullptr);
    g_free(text);
    return reply(out);
  }
  if (kind == "sandbox") return reply(ScriptObject(foundation::Container::root()));
  if (kind == "report") {
    auto page = weakPage.lock();
    printLine(serializeMessage(ScriptObject{{"report", payload}}));
    reply(ScriptObject(nullptr));
    // The next page loads on a later turn, after the reply went out.
    dispatch::mainQueue().async([weakPage] {
      if (auto p = weakPage.lock()) loadNextE2ePage(*p);
    });
    return;
  }
  reply(std::unexpected("unknown host request " + kind));
}

// A new document starts with no listeners: the ones a previous page
// registered in the same view are dropped before the new page's calls.
void forgetListeners(WebKitPage& page) {
  for (auto& bridge : HostEnvironment::shared().bridges()) {
    if (bridge->connection().get() != &page) continue;
    for (auto& plugin : bridge->plugins())
      bridge->handleCall(ScriptObject{{"id", "host.reset"}, {"plugin", plugin->getJsName()},
                                      {"method", "removeAllListeners"}, {"options", ScriptObject::object()}});
  }
}

int runDesktop(uikit::Application& app) {
  auto& s = state();
  app.connectScene(uikit::kWindowSceneSessionRoleApplication, true, {});
  app.transitionTo(uikit::ApplicationState::active);
  auto root = rootControllerAt(0);
  if (!root || s.pages.empty()) {
    std::fprintf(stderr, "hybrid-app: no window scene to show\n");
    return 1;
  }
  auto page = s.pages.front();
  std::weak_ptr<WebKitPage> weak = page;
  page->setHostHandler([weak](const std::string& kind, const ScriptObject& payload, WebKitPage::HostReply reply) {
    handleHostRequest(weak, kind, payload, std::move(reply));
  });
  bool firstCommit = true;
  page->setCommitObserver([weak, firstCommit](const std::string&) mutable {
    if (firstCommit) {
      firstCommit = false;
      return;
    }
    if (auto p = weak.lock()) forgetListeners(*p);
    // The new document has no focused field yet.
    if (state().keyboard) state().keyboard->pageFocusChanged(false);
  });

  auto screen = uikit::Screen::main().bounds().size;
  s.window = std::make_unique<DesktopWindow>(page, root, fittingScale(screen.width, screen.height));
  s.window->setOnClose([] { finish(0); });
  std::weak_ptr<WebHostViewController> weakRoot = root;
  s.keyboard = std::make_unique<DesktopKeyboard>(
      [weakRoot] {
        auto r = weakRoot.lock();
        return r ? r->webView() : nullptr;
      },
      [weak] {
        if (auto p = weak.lock()) p->evaluate("document.activeElement && document.activeElement.blur()", nullptr);
      });
  s.window->show();

  if (!s.options.e2ePages.empty()) {
    loadNextE2ePage(*page);
  } else if (s.options.tour) {
    page->loadAppPath("index.html?tour=1");
    // A tour that never ends still ends the run.
    dispatch::mainQueue().asyncAfter(60, [] {
      std::fprintf(stderr, "hybrid-app: the tour did not finish\n");
      screenshotAndFinish(1);
    });
  } else {
    page->loadAppPath("index.html");
    if (!s.options.screenshot.empty()) dispatch::mainQueue().asyncAfter(2, [] { screenshotAndFinish(0); });
  }

  s.glib->run();

  for (auto& bridge : HostEnvironment::shared().bridges()) bridge->shutdown();
  s.keyboard.reset();
  s.window.reset();
  app.reset();
  s.pages.clear();
  return s.status;
}

}  // namespace

bool desktopDisplayAvailable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

bool installDesktopHost(const DesktopOptions& options, std::string& error) {
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "GTK cannot open the display";
    return false;
  }
  auto& s = state();
  s.options = options;
  s.glib = std::make_shared<dispatch::GLibMainQueue>();
  dispatch::installMainQueue(s.glib);
  if (!options.e2ePages.empty()) registerAllControls();
  HostEnvironment::shared().setConnectionFactory([] {
    auto page = WebKitPage::create(state().options.webRoot);
    state().pages.push_back(page);
    return std::static_pointer_cast<PageConnection>(page);
  });
  uikit::setApplicationRunner(runDesktop);
  return true;
}
