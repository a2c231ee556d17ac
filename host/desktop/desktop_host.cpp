#include "host/desktop/desktop_host.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include "host/bridge_host.h"
#include "host/desktop/desktop_keyboard.h"
#include "host/desktop/desktop_window.h"
#include "host/desktop/host_requests.h"
#include "host/desktop/signal_connection.h"
#include "host/desktop/single_instance.h"
#include "host/desktop/webkit_page.h"
#include "host/headless/controls.h"
#include "host/host_environment.h"
#include "host/host_flags.h"
#include "host/web_host_view_controller.h"
#include "platform/dispatch/glib_main_queue.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/bundle.h"
#include "platform/foundation/container.h"
#include "platform/foundation/log.h"
#include "platform/foundation/url.h"
#include "platform/uikit/application.h"
#include "platform/uikit/screen.h"
#include "plugin/message_codec.h"

namespace {

struct DesktopState {
  DesktopOptions options;
  // Later launches that came before the window was up.
  std::vector<std::vector<std::string>> pendingLaunches;
  std::shared_ptr<dispatch::GLibMainQueue> glib;
  std::vector<std::shared_ptr<WebKitPage>> pages;
  std::unique_ptr<DesktopWindow> window;
  std::unique_ptr<DesktopKeyboard> keyboard;
  std::vector<GFileMonitor*> monitors;
  // The handlers on the desktop's settings and the folder monitors.
  std::vector<SignalConnection> signals;
  guint reloadSource = 0;
  size_t nextE2ePage = 0;
  int status = 0;
  bool finishing = false;
  bool loaded = false;
  bool screenshotStarted = false;
  bool readyDelayed = false;  // the page calls Host.ready() itself
  bool endsAtIdle = false;    // the run ends once the page is ready or idle
  bool debuggerNoted = false;
  // The last awaited call rejection nothing handled, and the page's message
  // count when it came: the page did nothing after it if the count is the same.
  std::optional<std::pair<ConsoleEntry, uint64_t>> awaitedRejection;
};

DesktopState& state() {
  static DesktopState s;
  return s;
}

// Flushed after each line, so a process reading stdout through a pipe sees the line at once and
// not when the buffer fills.
void printLine(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The first caller decides the exit status and later ones are ignored: if closing the window asks
// for 0 and the timeout then asks for kExitFailed, the run still returns 0. Quitting only ends the
// loop; the teardown happens in runDesktop once run returns.
void finish(int status) {
  auto& s = state();
  if (s.finishing) return;
  s.finishing = true;
  s.status = status;
  s.glib->quit();
}

// Without a screenshot path the run ends at once. Otherwise the window is saved first and the run
// ends in the callback: a successful save keeps the caller's status, a failed one replaces it with
// kExitFailed.
void screenshotAndFinish(int status) {
  auto& s = state();
  if (s.options.screenshot.empty()) return finish(status);
  if (s.screenshotStarted) return;
  s.screenshotStarted = true;
  s.window->afterSettled([status] {
    std::string error;
    if (state().window->saveScreenshot(state().options.screenshot, error)) {
      printLine("screenshot: " + state().options.screenshot);
      finish(status);
    } else {
      std::fprintf(stderr, "hybrid-app: screenshot failed: %s\n", error.c_str());
      finish(kExitFailed);
    }
  });
}

int64_t nowMicros() { return g_get_monotonic_time(); }

void printError(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

// The port of the remote Web Inspector (WEBKIT_INSPECTOR_SERVER), or 0.
int inspectorPort() {
  const char* server = std::getenv("WEBKIT_INSPECTOR_SERVER");
  if (!server) return 0;
  const char* colon = std::strrchr(server, ':');
  return colon ? std::atoi(colon + 1) : 0;
}

// The inodes of the sockets this process and its children (the engine's
// processes) hold.
std::set<unsigned long> ownSocketInodes() {
  std::set<unsigned long> out;
  std::vector<std::string> pids = {std::to_string(::getpid())};
  std::error_code ec;
  std::string self = std::to_string(::getpid());
  for (auto it = std::filesystem::directory_iterator("/proc", ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    FILE* f = std::fopen((it->path() / "stat").c_str(), "r");
    if (!f) continue;
    char line[1024] = {};
    bool child = false;
    if (std::fgets(line, sizeof line, f)) {
      // "pid (comm) state ppid ...": the name may hold spaces, so read after its ')'.
      const char* close = std::strrchr(line, ')');
      int ppid = 0;
      if (close && std::sscanf(close + 1, " %*c %d", &ppid) == 1) child = std::to_string(ppid) == self;
    }
    std::fclose(f);
    if (child) pids.push_back(name);
  }
  for (const auto& pid : pids) {
    for (auto it = std::filesystem::directory_iterator("/proc/" + pid + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::error_code linkEc;
      std::string target = std::filesystem::read_symlink(it->path(), linkEc).string();
      unsigned long inode = 0;
      if (!linkEc && std::sscanf(target.c_str(), "socket:[%lu]", &inode) == 1) out.insert(inode);
    }
    ec.clear();
  }
  return out;
}

// True while a client of its own holds a connection to the remote
// inspector: an established TCP connection to its port whose other end is
// not the engine's own (the engine connects to its server itself).
bool debuggerAttached() {
  if (!state().options.inspect) return false;
  int port = inspectorPort();
  if (port <= 0) return false;
  struct Socket {
    long local, remote;
    unsigned state;
    unsigned long inode;
  };
  std::vector<Socket> sockets;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    FILE* f = std::fopen(table, "r");
    if (!f) continue;
    char line[512];
    if (std::fgets(line, sizeof line, f)) {  // the header
      while (std::fgets(line, sizeof line, f)) {
        char local[128] = {}, remote[128] = {};
        unsigned st = 0;
        unsigned long inode = 0;
        if (std::sscanf(line, "%*d: %127s %127s %x %*s %*s %*s %*d %*d %lu", local, remote, &st, &inode) != 4) continue;
        const char* l = std::strrchr(local, ':');
        const char* r = std::strrchr(remote, ':');
        if (l && r) sockets.push_back({std::strtol(l + 1, nullptr, 16), std::strtol(r + 1, nullptr, 16), st, inode});
      }
    }
    std::fclose(f);
  }
  std::optional<std::set<unsigned long>> own;
  for (const auto& server : sockets) {
    if (server.local != port || server.state != 1) continue;
    bool ours = false;
    for (const auto& client : sockets) {
      if (client.local != server.remote || client.remote != port) continue;
      if (!own) own = ownSocketInodes();
      ours = own->contains(client.inode);
    }
    if (!ours) return true;
  }
  return false;
}

size_t outstandingCalls() {
  size_t n = 0;
  for (auto& bridge : HostEnvironment::shared().bridges()) n += bridge->outstandingCalls();
  return n;
}

// The end of a terminating run: once nothing is in flight and the bridge
// has been quiet for a moment, or at the deadline.
void finishWhenQuiet(int64_t deadline) {
  dispatch::mainQueue().asyncAfter(0.05, [deadline] {
    auto& s = state();
    if (s.finishing) return;
    int64_t now = nowMicros();
    bool quiet = outstandingCalls() == 0 &&
                 (s.pages.empty() || now - s.pages.front()->lastActivity() >= int64_t(kTerminationQuietSeconds * 1e6));
    if (quiet || now >= deadline) return finish(0);
    finishWhenQuiet(deadline);
  });
}

// A later launch of the app, handed over by its process: its URLs reach the
// page as URLs the system opens in a running app do, and the window comes
// to the front.
void deliverLaunch(const std::vector<std::string>& args) {
  auto& s = state();
  if (s.finishing || uikit::Application::shared().terminating()) return;
  if (!s.window) return s.pendingLaunches.push_back(args);
  std::vector<char*> argv;
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto flags = parseHostFlags(static_cast<int>(copy.size()), argv.data());
  std::vector<uikit::OpenURLContext> contexts;
  if (flags) {
    for (const auto& text : flags->openUrls)
      if (auto url = foundation::URL::parse(text)) contexts.push_back({*url, {}});
  } else {
    foundation::systemLog("DesktopHost: a second launch with " + flags.error());
  }
  auto scenes = uikit::Application::shared().connectedScenes();
  if (!contexts.empty() && !scenes.empty())
    if (auto d = scenes.front()->delegate()) d->sceneOpenURLContexts(scenes.front(), contexts);
  s.window->present();
}

void terminateApp() {
  auto& s = state();
  auto& app = uikit::Application::shared();
  if (s.finishing) return;
  // A second request while the page finishes ends the run at once.
  if (app.terminating()) return finish(0);
  if (s.window) {
    // From here the window's state no longer moves the app's.
    s.window->setOnWindowState(nullptr);
  }
  app.terminate();
  if (s.window) s.window->setVisible(false);
  if (auto page = s.pages.empty() ? nullptr : s.pages.front()) page->touch();
  finishWhenQuiet(nowMicros() + int64_t(kTerminationGraceSeconds * 1e6));
}

// Once the page has loaded and the bridge has been quiet for
// kScreenshotIdleSeconds, the page counts as ready (--screenshot, and
// unattended runs). A debugger attached to the inspector holds the run.
void watchForIdle(std::weak_ptr<WebKitPage> weak) {
  dispatch::mainQueue().asyncAfter(0.1, [weak] {
    auto page = weak.lock();
    auto& s = state();
    if (!page || s.finishing || s.screenshotStarted) return;
    // A call still in flight (a download, a sheet, a watch) is not idle.
    if (s.loaded && !s.readyDelayed && nowMicros() - page->lastActivity() >= int64_t(kScreenshotIdleSeconds * 1e6) &&
        outstandingCalls() == 0) {
      if (debuggerAttached()) {
        if (!s.debuggerNoted) printError("hybrid-app: a debugger is attached to the inspector; the run waits for it");
        s.debuggerNoted = true;
        return watchForIdle(weak);
      }
      if (s.options.unattended && s.awaitedRejection && s.awaitedRejection->second == page->pageMessages()) {
        // The engine reports nothing for a rejected top-level await: the
        // rejection the page stopped at is its error.
        auto entry = s.awaitedRejection->first;
        entry.level = "rejection";
        entry.message =
            "the page stopped at a rejected call it awaited (at the top level of a module?): " + entry.message;
        printError(consoleLine(entry));
        printError("hybrid-app: a page error ends the run (status " + std::to_string(kExitPageError) + ")");
        return screenshotAndFinish(kExitPageError);
      }
      if (s.options.unattended) printError("hybrid-app: the page is idle; the run ends (status 0)");
      return screenshotAndFinish(0);
    }
    watchForIdle(weak);
  });
}

// Levels of the page's console that are errors of the page.
bool isPageError(const std::string& level) { return level == "exception" || level == "rejection" || level == "module"; }

void loadNextE2ePage(WebKitPage& page) {
  auto& s = state();
  // The last page's window is the screenshot, when one is asked for.
  if (s.nextE2ePage >= s.options.e2ePages.size()) return screenshotAndFinish(0);
  page.loadAppPath(s.options.e2ePages[s.nextE2ePage++]);
}

// A missing pixel becomes null instead of being left out, so the entries of a reply keep their
// positions.
ScriptObject pixelJson(const std::optional<Pixel>& p) {
  if (!p) return nullptr;
  return ScriptObject::array({p->red, p->green, p->blue});
}

// The window's state as the device's application state: hidden or
// iconified is the background, shown without the focus inactive, focused
// active. UIKit posts each step's notifications in the device's order.
void applyWindowState(bool visible, bool focused) {
  // Visibility is tested first: a hidden window is in the background even if it is reported as
  // focused.
  auto target = !visible  ? uikit::ApplicationState::background
                : focused ? uikit::ApplicationState::active
                          : uikit::ApplicationState::inactive;
  auto& app = uikit::Application::shared();
  // Being told the current state again does nothing, so a repeated window event starts no second
  // transition.
  if (app.applicationState() != target) app.transitionTo(target);
}

class DesktopRequests final : public HostRequestContext {
 public:
  explicit DesktopRequests(std::weak_ptr<WebKitPage> page) : page_(std::move(page)) {}
  void log(const std::string& line) override { printLine(line); }
  void console(const ConsoleEntry& reported) override {
    auto& s = state();
    ConsoleEntry entry = reported;
    if (entry.level == "awaited") {
      if (auto page = page_.lock()) s.awaitedRejection.emplace(entry, page->pageMessages());
      return;
    }
    // A script that did not load: the host knows which import was missing.
    if (entry.level == "module")
      if (auto page = page_.lock())
        if (auto missing = page->missingScript(entry.source)) entry = std::move(*missing);
    // The engine gives no place for a specifier that does not resolve: the
    // scripts of the page that name it do.
    static constexpr std::string_view kUnresolved = "Module name, '";
    if (auto at = entry.message.find(kUnresolved); entry.source.empty() && at != std::string::npos) {
      auto start = at + kUnresolved.size();
      auto end = entry.message.find("' does not resolve", start);
      if (auto page = page_.lock(); page && end != std::string::npos)
        entry.source = page->locateSpecifier(entry.message.substr(start, end - start));
    }
    // An unattended run fails on the page's first error (the test pages of
    // --e2e report their own results).
    bool fails = s.options.unattended && s.options.e2ePages.empty() && isPageError(entry.level);
    if (!s.options.quiet || fails) printError(consoleLine(entry));
    if (fails && !s.finishing && !s.screenshotStarted) {
      printError("hybrid-app: a page error ends the run (status " + std::to_string(kExitPageError) + ")");
      screenshotAndFinish(kExitPageError);
    }
  }
  void focus(bool editable) override {
    auto& keyboard = state().keyboard;
    if (!keyboard) return;
    bool wasShown = keyboard->isShown();
    keyboard->pageFocusChanged(editable);
    // From one field to the next the keyboard stays up: the new one is
    // brought into view as it is.
    if (editable && wasShown && state().window) state().window->revealFocusSoon();
  }
  void tourDone(bool ok) override {
    printLine(ok ? "tour: done" : "tour: failed");
    screenshotAndFinish(ok ? 0 : kExitFailed);
  }
  void exit(int code) override {
    // The page's own end of the run: after a screenshot when one is asked for.
    screenshotAndFinish(code);
  }
  void ready() override {
    auto& s = state();
    if (!s.endsAtIdle || s.finishing) return;
    if (s.options.unattended) printError("hybrid-app: the page is ready (Host.ready); the run ends (status 0)");
    screenshotAndFinish(0);
  }
  void delayReady() override { state().readyDelayed = true; }
  bool press(const std::string& label) override { return state().window->pressSheetButton(label); }
  ScriptObject control(const ScriptObject& line) override { return Controls::shared().run(line); }
  size_t refusedMessages() override {
    auto page = page_.lock();
    return page ? page->refusedMessages() : 0;
  }
  void probe(std::vector<std::pair<double, double>> points, HostReply reply) override {
    state().window->afterSettled([points = std::move(points), reply = std::move(reply)] {
      ScriptObject out = ScriptObject::array();
      for (const auto& pixel : state().window->probe(points)) out.push_back(pixelJson(pixel));
      reply(out);
    });
  }
  std::optional<std::string> clipboard() override {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    std::optional<std::string> out;
    if (text) out = std::string(text);
    g_free(text);
    return out;
  }
  std::string sandbox() override { return foundation::Container::root(); }
  void report(const ScriptObject& report) override {
    printLine(serializeMessage(ScriptObject{{"report", report}}));
    // The next page loads on a later turn, after the reply went out.
    std::weak_ptr<WebKitPage> weak = page_;
    dispatch::mainQueue().async([weak] {
      if (auto p = weak.lock()) loadNextE2ePage(*p);
    });
  }
  void windowState(bool visible, bool focused) override { applyWindowState(visible, focused); }
  void showWindow(bool visible) override { state().window->setVisible(visible); }

 private:
  std::weak_ptr<WebKitPage> page_;
};

// The desktop's light or dark preference: a dark theme variant asked for,
// or a theme named as dark.
bool desktopPrefersDark() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer, "gtk-theme-name", &theme, nullptr);
  bool dark = prefer || (theme && (g_str_has_suffix(theme, "-dark") || g_str_has_suffix(theme, "-Dark")));
  g_free(theme);
  const char* forced = std::getenv("GTK_THEME");
  return dark || (forced && g_str_has_suffix(forced, ":dark"));
}

void appearanceChanged(GObject*, GParamSpec*, gpointer) {
  if (!state().options.appearance.empty()) return;
  uikit::Device::setInterfaceStyle(desktopPrefersDark() ? uikit::UserInterfaceStyle::dark
                                                        : uikit::UserInterfaceStyle::light);
}

// The system appearance is --appearance when given (the web engine is told
// through the same settings it reads the desktop's from), else the
// desktop's, followed while the app runs.
void followAppearance() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  const auto& forced = state().options.appearance;
  if (!forced.empty()) {
    bool dark = forced == "dark";
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark, nullptr);
    gchar* theme = nullptr;
    g_object_get(settings, "gtk-theme-name", &theme, nullptr);
    if (!dark && theme && g_str_has_suffix(theme, "-dark")) {
      std::string light(theme, std::strlen(theme) - 5);
      g_object_set(settings, "gtk-theme-name", light.c_str(), nullptr);
    }
    g_free(theme);
    uikit::Device::setInterfaceStyle(dark ? uikit::UserInterfaceStyle::dark : uikit::UserInterfaceStyle::light);
  } else {
    appearanceChanged(nullptr, nullptr, nullptr);
  }
  state().signals.emplace_back(settings, "notify::gtk-application-prefer-dark-theme", G_CALLBACK(appearanceChanged),
                               nullptr);
  state().signals.emplace_back(settings, "notify::gtk-theme-name", G_CALLBACK(appearanceChanged), nullptr);
}

// Test controls of the desktop's own: the desktop's appearance changing,
// the user resizing the window device, and what the window shows.
void registerDesktopControls() {
  auto& c = Controls::shared();
  c.add("desktopAppearance", [](const ScriptObject& m) -> ControlResult {
    auto dark = boolField(m, "dark", false);
    if (!dark) return std::unexpected(dark.error());
    if (GtkSettings* settings = gtk_settings_get_default())
      g_object_set(settings, "gtk-application-prefer-dark-theme", *dark, nullptr);
    return ScriptObject::object();
  });
  c.add("resizeWindow", [](const ScriptObject& m) -> ControlResult {
    auto width = numberField(m, "width", 0), height = numberField(m, "height", 0);
    if (!width) return std::unexpected(width.error());
    if (!height) return std::unexpected(height.error());
    if (!(*width >= 100 && *width <= 4000 && *height >= 100 && *height <= 4000))
      return std::unexpected(ControlError("\"width\" and \"height\" must be from 100 to 4000"));
    if (!state().window || !state().window->isWindowDevice())
      return std::unexpected(ControlError("only the window device resizes"));
    state().window->resize(static_cast<int>(*width), static_cast<int>(*height));
    return ScriptObject::object();
  });
  c.add("windowKey", [](const ScriptObject& m) -> ControlResult {
    auto key = textField(m, "key");
    if (!key) return std::unexpected(key.error());
    auto control = boolField(m, "ctrl", false), shift = boolField(m, "shift", false);
    if (!control) return std::unexpected(control.error());
    if (!shift) return std::unexpected(shift.error());
    unsigned keyval = key->has_value() ? gdk_keyval_from_name((*key)->c_str()) : GDK_KEY_VoidSymbol;
    if (keyval == GDK_KEY_VoidSymbol) return std::unexpected(ControlError("\"key\" must name a key"));
    if (!state().window) return std::unexpected(ControlError("no window"));
    return ScriptObject{{"handled", state().window->sendKey(keyval, *control, *shift)}};
  });
  c.addInspector([](ScriptObject& result) {
    if (state().window) result["window"] = {{"scale", state().window->scale()}, {"title", state().window->title()}};
  });
}

// A new document starts with no listeners: the ones a previous page
// registered in the same view are dropped before the new page's calls.
void forgetListeners(WebKitPage& page) {
  // Each plugin gets removeAllListeners as a bridge call under the fixed id host.reset. Bridges
  // whose connection is another page are passed over.
  for (auto& bridge : HostEnvironment::shared().bridges()) {
    if (bridge->connection().get() != &page) continue;
    for (auto& plugin : bridge->plugins())
      bridge->handleCall(ScriptObject{{"id", "host.reset"},
                                      {"plugin", plugin->getJsName()},
                                      {"method", "removeAllListeners"},
                                      {"options", ScriptObject::object()}});
  }
}

// --watch: a change under the page folder reloads the page (after changes
// have settled for a moment); the container is left as it is.
void scheduleReload() {
  auto& s = state();
  // Each change restarts the 150 ms wait: changes at 0, 100 and 200 ms give one reload at about
  // 350 ms.
  if (s.reloadSource) g_source_remove(s.reloadSource);
  s.reloadSource = g_timeout_add(
      150,
      [](gpointer) -> gboolean {
        auto& st = state();
        // Returning G_SOURCE_REMOVE destroys this source, so its id is forgotten here; otherwise
        // the next change would try to remove a source that no longer exists.
        st.reloadSource = 0;
        if (!st.pages.empty()) {
          std::fprintf(stderr, "hybrid-app: a page file changed; reloading\n");
          st.pages.front()->reload();
        }
        return G_SOURCE_REMOVE;
      },
      nullptr);
}

void monitorFolder(const std::string& folder);

// Handles the signal of every folder monitor. Plain change events are not in the list below; the
// changes-done hint stands for them, so a file written in several pieces does not count at each
// write.
void folderChanged(GFileMonitor*, GFile* file, GFile*, GFileMonitorEvent event, gpointer) {
  // A folder made during the run needs a monitor of its own, since the parent's monitor reports
  // only its direct entries.
  if (event == G_FILE_MONITOR_EVENT_CREATED && file) {
    if (char* path = g_file_get_path(file)) {
      std::error_code ec;
      if (std::filesystem::is_directory(path, ec)) monitorFolder(path);
      g_free(path);
    }
  }
  if (event == G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT || event == G_FILE_MONITOR_EVENT_CREATED ||
      event == G_FILE_MONITOR_EVENT_DELETED || event == G_FILE_MONITOR_EVENT_MOVED_IN ||
      event == G_FILE_MONITOR_EVENT_MOVED_OUT || event == G_FILE_MONITOR_EVENT_RENAMED)
    scheduleReload();
}

void monitorFolder(const std::string& folder) {
  GFile* dir = g_file_new_for_path(folder.c_str());
  GFileMonitor* monitor = g_file_monitor_directory(dir, G_FILE_MONITOR_WATCH_MOVES, nullptr, nullptr);
  g_object_unref(dir);
  if (!monitor) return;
  state().signals.emplace_back(monitor, "changed", G_CALLBACK(folderChanged), nullptr);
  state().monitors.push_back(monitor);
}

void watchPageFolder(const std::string& root) {
  monitorFolder(root);
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_directory(ec)) monitorFolder(it->path().string());
}

// The time-out's status is its own. A default time-out waits while a
// debugger is attached; one given with --timeout does not.
void armTimeout(double seconds, bool isDefault) {
  dispatch::mainQueue().asyncAfter(seconds, [seconds, isDefault] {
    if (state().finishing) return;
    if (isDefault && debuggerAttached()) return armTimeout(1, true);
    char line[160];
    std::snprintf(line, sizeof line, "hybrid-app: the run did not end within %g s (--timeout); status %d", seconds,
                  kExitTimedOut);
    printError(line);
    screenshotAndFinish(kExitTimedOut);
  });
}

int runDesktop(uikit::Application& app) {
  auto& s = state();
  uikit::ConnectionOptions launch;
  // A cold launch through URLs, as the system gives them to the scene.
  for (const auto& text : s.options.openUrls)
    if (auto url = foundation::URL::parse(text)) launch.urlContexts.push_back({*url, {}});
  app.connectScene(uikit::kWindowSceneSessionRoleApplication, true, launch);
  app.transitionTo(uikit::ApplicationState::active);
  auto root = rootControllerAt(0);
  if (!root || s.pages.empty()) {
    std::fprintf(stderr, "hybrid-app: no window scene to show\n");
    return kExitFailed;
  }
  auto page = s.pages.front();
  std::weak_ptr<WebKitPage> weak = page;
  auto context = std::make_shared<DesktopRequests>(weak);
  // Only a run for the e2e pages (--e2e) registers the test-only requests;
  // any other page asking for one gets an unknown request.
  auto requests =
      std::make_shared<HostRequests>(*context, HostRun{.tour = s.options.tour, .tests = !s.options.e2ePages.empty()});
  page->setHostHandler(
      [context, requests](const std::string& kind, const ScriptObject& payload, WebKitPage::HostReply reply) {
        requests->handle(kind, payload, std::move(reply));
      });
  bool firstCommit = true;
  page->setCommitObserver([weak, firstCommit](const std::string&) mutable {
    state().loaded = false;
    if (firstCommit) {
      firstCommit = false;
      return;
    }
    if (auto p = weak.lock()) forgetListeners(*p);
    // The new document has no focused field yet.
    if (state().keyboard) state().keyboard->pageFocusChanged(false);
  });
  page->setLoadObserver([](bool ok, const std::string& error) {
    if (ok) {
      state().loaded = true;
      return;
    }
    std::fprintf(stderr, "hybrid-app: the page did not load: %s\n", error.c_str());
    finish(kExitLoadFailed);
  });
  page->setExternalNavigationObserver([](const std::string& uri) {
    // Leaving the app's origin happens outside the app's view, as on a device.
    printLine("navigation: opened in the system browser: " + uri);
    if (state().options.e2ePages.empty() && !state().options.tour) {
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        foundation::systemLog(std::string("DesktopHost: no system browser: ") + (error ? error->message : "?"));
        if (error) g_error_free(error);
      }
    }
  });

  followAppearance();
  s.window = std::make_unique<DesktopWindow>(page, root);
  s.window->setTitle(s.options.title.empty() ? "Travine" : s.options.title);
  s.window->setIcon(s.options.iconFile, s.options.appId);
  s.window->setOnClose(terminateApp);
  // A WebDriver session closing its browsing context ends the run at once:
  // the session waits for the context to go, not for the app's lifecycle.
  page->setCloseObserver([] { finish(0); });
  s.window->setOnWindowState(applyWindowState);
  s.window->setSheetPolicy(s.options.sheets);
  s.window->setOnScreenChanged([] {
    if (state().keyboard) state().keyboard->screenChanged();
  });
  s.window->setOnResized(resizeWindowDevice);
  s.window->setOnRotateKey([] {
    auto o = uikit::Device::profile().orientation;
    rotateDevice(o == uikit::Orientation::portrait ? uikit::Orientation::landscape : uikit::Orientation::portrait);
  });
  std::weak_ptr<WebHostViewController> weakRoot = root;
  // A desktop window has no on-screen keyboard: typing needs none.
  if (!s.window->isWindowDevice())
    s.keyboard = std::make_unique<DesktopKeyboard>(
        [weakRoot] {
          auto r = weakRoot.lock();
          return r ? r->webView() : nullptr;
        },
        [weak] {
          if (auto p = weak.lock()) p->evaluate("document.activeElement && document.activeElement.blur()", nullptr);
        });
  s.window->show();
  // Unattended, the inspector is served remotely (configureDesktopHost).
  if (s.options.inspect && !s.options.unattended) page->showInspector();
  if (s.options.watch) watchPageFolder(s.options.webRoot);

  std::optional<double> timeout = s.options.timeout;
  if (!s.options.e2ePages.empty()) {
    loadNextE2ePage(*page);
  } else if (s.options.tour) {
    page->loadAppPath("index.html?tour=1");
    if (!timeout) timeout = 60;
  } else {
    if (s.options.devUrl.empty())
      page->loadAppPath("index.html");
    else
      page->loadUri(s.options.devUrl);
    // --watch and --dev wait for changes, so only --screenshot ends them at idle.
    s.endsAtIdle = !s.options.screenshot.empty() ||
                   (s.options.unattended && !s.options.watch && s.options.devUrl.empty() && !s.options.automation);
    if (s.endsAtIdle) watchForIdle(weak);
    if (!timeout && !s.options.screenshot.empty()) timeout = 30;
  }
  // A WebDriver session decides how long it drives the app.
  if (!timeout && s.options.unattended && !s.options.automation) timeout = kUnattendedTimeoutSeconds;
  // A run that never ends still ends.
  if (timeout) armTimeout(*timeout, !s.options.timeout);

  for (auto& launch : std::exchange(s.pendingLaunches, {})) deliverLaunch(launch);

  std::vector<guint> signalSources;
  for (int signal : {SIGTERM, SIGINT, SIGHUP})
    signalSources.push_back(g_unix_signal_add(
        signal,
        [](gpointer) -> gboolean {
          terminateApp();
          return G_SOURCE_CONTINUE;
        },
        nullptr));

  s.glib->run();

  for (guint source : signalSources) g_source_remove(source);
  releaseAppInstance();

  s.signals.clear();
  for (auto* monitor : s.monitors) {
    g_file_monitor_cancel(monitor);
    g_object_unref(monitor);
  }
  s.monitors.clear();
  for (auto& bridge : HostEnvironment::shared().bridges()) bridge->shutdown();
  s.keyboard.reset();
  s.window.reset();
  app.reset();
  s.pages.clear();
  return s.status;
}

// This executable: hybrid-app-desktop, or an app's own NAME-desktop.
std::string selfExecutable() {
  char buffer[4096];
  ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : executableDir() + "/hybrid-app-desktop";
}

// No display: run again under a virtual X server, unattended; the demo runs
// its self-tour. Nothing is written that the flags do not ask for.
int reexecUnderXvfb(int argc, char** argv, const HostFlags& flags) {
  // xvfb-run -a takes the first free display from its start number, and
  // runs that start at once can take the same one (one then talks to the
  // other's server and is refused): each run starts from a number of its own.
  std::string first = std::to_string(100 + ::getpid() % 20000);
  std::vector<std::string> args = {"xvfb-run", "-n", first, "-a", "-s", "-screen 0 1600x1440x24", selfExecutable()};
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  if (!flags.ci) args.emplace_back("--ci");
  std::vector<char*> raw;
  for (auto& a : args) raw.push_back(a.data());
  raw.push_back(nullptr);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  ::setenv("TRAVINE_VIRTUAL_DISPLAY", "1", 1);
  std::fprintf(stderr, "hybrid-app: no display; running under Xvfb\n");
  ::execvp("xvfb-run", raw.data());
  std::fprintf(stderr, "hybrid-app: no display and xvfb-run cannot start (%s); try --headless\n", std::strerror(errno));
  return kExitFailed;
}

}  // namespace

WebStorageDirectories webStorageDirectories(const std::string& sandboxFlag, const std::string& containerRoot,
                                            const std::string& appId, bool persistent, bool testRun) {
  if (!persistent || testRun) return {};
  if (!sandboxFlag.empty()) return {containerRoot + "/HostState/WebData", containerRoot + "/HostState/WebCache"};
  // Beside the default container, $XDG_DATA_HOME/<id>/Container.
  std::string home = std::filesystem::path(foundation::Container::defaultRoot(appId)).parent_path().string();
  std::string id = appId.empty() ? std::string("hybrid-app") : appId;
  return {home + "/WebData", std::string(g_get_user_cache_dir()) + "/" + id + "/WebCache"};
}

// A variable that is set but empty counts as absent. Only the environment is read; opening the
// display is left to gtk_init_check.
bool desktopDisplayAvailable() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

bool installDesktopHost(const DesktopOptions& options, std::string& error) {
  // The desktop ties the window to the app's entry (StartupWMClass) by its
  // class: the name before GTK starts, the class after (its start-up sets one).
  if (!options.appId.empty()) g_set_prgname(options.appId.c_str());
  if (!options.title.empty()) g_set_application_name(options.title.c_str());
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "GTK cannot open the display";
    return false;
  }
  if (!options.appId.empty()) gdk_set_program_class(options.appId.c_str());
  auto& s = state();
  s.options = options;
  s.glib = std::make_shared<dispatch::GLibMainQueue>();
  dispatch::installMainQueue(s.glib);
  if (!options.e2ePages.empty()) {
    registerAllControls();
    registerDesktopControls();
  }
  HostEnvironment::shared().setConnectionFactory([] {
    const auto& o = state().options;
    auto page = WebKitPage::create(
        WebKitPage::Settings{o.webRoot, o.allowedOrigins, o.trace, loopbackDevOrigin(o.devUrl), o.contentSecurityPolicy,
                             o.webDataDirectory, o.webCacheDirectory, o.developerExtras, o.automation});
    state().pages.push_back(page);
    return std::static_pointer_cast<PageConnection>(page);
  });
  uikit::setApplicationRunner(runDesktop);
  return true;
}

int configureDesktopHost(int argc, char** argv) {
  auto flags = readHostFlags(argc, argv);
  if (!flags) return flags.error();
  if (flags->headless) return failUsage("the desktop host does not run --headless; use hybrid-app");
  if (!flags->page.empty()) {
    std::error_code ec;
    if (!std::filesystem::is_directory(flags->page, ec)) {
      std::fprintf(stderr, "hybrid-app: the page folder %s does not exist\n", flags->page.c_str());
      return kExitNoPage;
    }
    if (flags->e2ePages.empty() && !std::filesystem::is_regular_file(flags->page + "/index.html", ec)) {
      std::fprintf(stderr, "hybrid-app: the page folder %s has no index.html\n", flags->page.c_str());
      return kExitNoPage;
    }
  }
  for (const auto& url : flags->openUrls)
    if (!foundation::URL::parse(url)) return failUsage("cannot open " + url + ": not a URL");
  if (!desktopDisplayAvailable()) return reexecUnderXvfb(argc, argv, *flags);
  // System-log lines stay off the terminal unless asked for, so the page's
  // console is not mixed with them.
  if (flags->log.value_or(LogLevel::none) == LogLevel::none) foundation::setLogSink([](const std::string&) {}, true);
  bool unattended = flags->ci || ciEnvironment() || std::getenv("TRAVINE_VIRTUAL_DISPLAY");
  // Unattended, the inspector is served remotely; the variable must be set
  // before the engine starts.
  if (flags->inspect && unattended) {
    if (!std::getenv("WEBKIT_INSPECTOR_SERVER")) ::setenv("WEBKIT_INSPECTOR_SERVER", "127.0.0.1:9222", 1);
    std::fprintf(stderr,
                 "hybrid-app: Web Inspector at inspector://%s (open it in GNOME Web, epiphany-browser); the run "
                 "waits while it is attached\n",
                 std::getenv("WEBKIT_INSPECTOR_SERVER"));
  }
  auto app = prepareApp(*flags);
  if (!app) return app.error();
  DesktopOptions options;
  options.webRoot = app->webRoot;
  options.title = app->name;
  options.appId = app->id;
  options.screenshot = flags->screenshot;
  // Unattended, the demo's own pages tour themselves, with a display or
  // without; an app's own pages (its own binary, --bundle, --page, --dev)
  // run as they are.
  bool demo = selfExecutable().ends_with("/hybrid-app-desktop") && flags->page.empty() && flags->bundleDir.empty() &&
              !flags->dev && flags->e2ePages.empty();
  options.tour = flags->tour || (unattended && demo);
  options.watch = flags->watch;
  options.inspect = flags->inspect;
  options.automation = flags->automation;
  options.quiet = flags->quiet;
  options.trace = flags->trace;
  options.openUrls = flags->openUrls;
  options.timeout = flags->timeout;
  options.allowedOrigins = app->config.allowedOrigins;
  options.contentSecurityPolicy = app->config.host.capabilities.contentSecurityPolicy.value_or("");
  if (flags->dev) {
    std::string url = !flags->devUrl.empty() ? flags->devUrl : app->config.devUrl.value_or("");
    if (url.empty()) return failUsage("--dev needs a \"devUrl\" in the config, or --dev-url URL");
    if (loopbackDevOrigin(url).empty())
      return failUsage("the dev server must be http(s) on loopback (127.0.0.1, [::1] or localhost): " + url);
    options.devUrl = url;
  }
  options.e2ePages = flags->e2ePages;
  options.unattended = unattended;
  options.sheets = flags->sheets;
  // The tour and the test pages press the sheets' buttons themselves.
  if (unattended && !options.sheets && !options.tour && options.e2ePages.empty()) options.sheets = SheetPolicy::cancel;
  options.appearance = flags->appearance;
  auto storage = webStorageDirectories(flags->sandbox, foundation::Container::root(), app->id,
                                       app->config.persistentStorage, !flags->e2ePages.empty());
  // The icon beside the app's own files: its bundle folder, else its pages.
  for (const std::string& folder : {flags->bundleDir, options.webRoot}) {
    if (folder.empty() || !options.iconFile.empty()) continue;
    for (const char* name : {"icon.png", "icon.svg"}) {
      std::error_code ec;
      if (std::filesystem::is_regular_file(folder + "/" + name, ec)) {
        options.iconFile = folder + "/" + name;
        break;
      }
    }
  }
  // The inspector only when asked: by --inspect, or by the config in a
  // development run (a packaged app runs with --bundle).
  options.developerExtras = flags->inspect || (app->config.inspector && flags->bundleDir.empty());
  options.webDataDirectory = storage.data;
  options.webCacheDirectory = storage.cache;
  // One instance per app: a later launch hands its URLs to the running one
  // and ends with its answer. Runs that end by themselves, and runs a
  // WebDriver session drives, stay apart.
  bool ownRun = unattended || flags->newInstance || flags->automation || flags->tour || !flags->screenshot.empty() ||
                !flags->e2ePages.empty();
  if (!ownRun) {
    std::vector<std::string> launch = {argv[0]};
    for (const auto& url : flags->openUrls) launch.insert(launch.end(), {"--open-url", url});
    if (auto status = claimAppInstance(app->id, launch, deliverLaunch)) return *status;
  }
  std::string error;
  if (!installDesktopHost(options, error)) {
    std::fprintf(stderr, "hybrid-app: %s\n", error.c_str());
    return kExitFailed;
  }
  return -1;
}
