// End-to-end: the app's window as the desktop sees it. The test stands in
// for the window manager over X11 (close requests, unmapping, workspaces)
// and for the user (a right click through XTest), while the app runs as a
// process of its own under the same virtual display (ctest label e2e).
// Before Xlib, whose macros (None, Bool) would clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
// clang-format on
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"  // IWYU pragma: keep

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Every event the App plugin sends, and a pause handler that saves the
// page's state through a queued call after a short wait of its own.
const char* const kLifecyclePage = R"(<!doctype html><title>Lantern</title><script type="module">
import { App, Filesystem, Host } from '/_travine/travine.mjs';
const say = (text) => Host.log('heard ' + text);
await App.addListener('appStateChange', (e) => say('appStateChange ' + e.isActive));
await App.addListener('resume', () => say('resume'));
await App.addListener('pause', async () => {
  await say('pause');
  await new Promise((resolve) => setTimeout(resolve, 150));
  await Filesystem.writeFile({ path: 'saved.txt', directory: 'DOCUMENTS', data: 'saved on pause', encoding: 'utf8' });
  await say('saved');
});
await App.addListener('appUrlOpen', (e) => say('appUrlOpen ' + e.url));
await Host.log('ready');
</script>)";

const char* const kAppId = "org.example.lantern";

// A 16 x 16 red PNG.
const std::string kIcon(
    "\x89\x50\x4e\x47\x0d\x0a\x1a\x0a\x00\x00\x00\x0d\x49\x48\x44\x52\x00\x00\x00\x10\x00\x00\x00\x10\x08\x02\x00\x00"
    "\x00\x90\x91\x68\x36\x00\x00\x00\x17\x49\x44\x41\x54\x78\x9c\x63\xf8\xcf\xc0\x40\x12\x22\x4d\xf5\xa8\x86\x51\x0d"
    "\x43\x4a\x03\x00\x90\xf9\xff\x01\xf9\xe1\xfa\x78\x00\x00\x00\x00\x49\x45\x4e\x44\xae\x42\x60\x82",
    80);

// One app process, its output in files.
class AppProcess {
 public:
  AppProcess(const std::string& page, const std::vector<std::string>& flags, const std::string& home,
             const std::vector<std::string>& env = {}) {
    const char* app = std::getenv("HYBRID_APP");
    if (!app) return;
    out_ = logs_.file("out");
    err_ = logs_.file("err");
    // Attended (no CI): the run ends only as the test says.
    std::vector<std::string> args = {"env", "-u", "CI"};
    args.insert(args.end(), env.begin(), env.end());  // -u options first, then assignments
    args.insert(args.end(), {"XDG_DATA_HOME=" + home + "/data", "XDG_CACHE_HOME=" + home + "/cache"});
    args.insert(args.end(), {app, "--page", page, "--timeout", "60", "--log", "info"});
    args.insert(args.end(), flags.begin(), flags.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawnp(&pid_, "env", &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~AppProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  pid_t pid() const { return pid_; }
  std::string out() const { return testing_support::readWholeFile(out_); }
  std::string err() const { return testing_support::readWholeFile(err_); }
  // Waits (30 s at most) until stdout holds `text` after offset `from`;
  // the offset just past it, or absent.
  std::optional<size_t> waitFor(const std::string& text, size_t from = 0) const {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      std::string now = out();
      if (auto at = now.find(text, from); at != std::string::npos) return at + text.size();
      if (exited()) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
  }
  // The exit status, waiting 30 s at most; -1 when it did not exit.
  int wait() {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!exited() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return status_ ? *status_ : -1;
  }
  // The "heard ..." lines, in order.
  std::vector<std::string> heard() const {
    std::vector<std::string> lines;
    std::string text = out();
    for (size_t at = 0; (at = text.find("heard ", at)) != std::string::npos;) {
      size_t end = text.find('\n', at);
      lines.push_back(text.substr(at + 6, end - at - 6));
      at = end;
    }
    return lines;
  }

 private:
  bool exited() const {
    if (status_) return true;
    int raw = 0;
    if (pid_ <= 0 || ::waitpid(pid_, &raw, WNOHANG) != pid_) return pid_ <= 0;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
  }
  testing_support::TempDir logs_;
  std::string out_, err_;
  pid_t pid_ = -1;
  mutable std::optional<int> status_;
};

// The test's own connection to the display: what a window manager does.
class Desktop {
 public:
  // The server resets when its last client leaves (the app of the test
  // before, and this connection's predecessor) and refuses connections
  // meanwhile: a few tries.
  Desktop() {
    auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!(display_ = XOpenDisplay(nullptr)) && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~Desktop() {
    if (display_) XCloseDisplay(display_);
  }
  Display* display() const { return display_; }
  Window root() const { return DefaultRootWindow(display_); }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  // The app's top-level window: the root's child that carries the process's
  // id and the app's name as its title, shown (30 s at most; GDK's hidden
  // leader window carries the same).
  std::optional<Window> windowOf(pid_t pid) const {
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
      Window rootOut, parent, *children = nullptr;
      unsigned count = 0;
      std::optional<Window> found;
      if (XQueryTree(display_, root(), &rootOut, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i)
          if (cardinal(children[i], "_NET_WM_PID") == static_cast<unsigned long>(pid) &&
              title(children[i]) == "Lantern" && viewable(children[i]))
            found = children[i];
        if (children) XFree(children);
      }
      if (found) return found;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return std::nullopt;
  }
  std::optional<unsigned long> cardinal(Window w, const char* name) const {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::optional<unsigned long> out;
    if (XGetWindowProperty(display_, w, atom(name), 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) ==
            Success &&
        type == XA_CARDINAL && count == 1)
      out = *reinterpret_cast<unsigned long*>(data);
    if (data) XFree(data);
    return out;
  }
  bool hasProperty(Window w, const char* name) const {
    Atom type = None;
    int format;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, w, atom(name), 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data);
    if (data) XFree(data);
    return type != None && count > 0;
  }
  void setCardinal(Window w, const char* name, unsigned long value) const {
    XChangeProperty(display_, w, atom(name), XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&value),
                    1);
    XFlush(display_);
  }
  // The window manager's close: WM_DELETE_WINDOW through WM_PROTOCOLS.
  void requestClose(Window w) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = atom("WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atom("WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, w, False, NoEventMask, &event);
    XFlush(display_);
  }
  // A right click at the middle of the window, as the user makes it.
  void rightClick(Window w) const {
    XWindowAttributes attributes;
    XGetWindowAttributes(display_, w, &attributes);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(display_, w, root(), attributes.width / 2, attributes.height / 2, &x, &y, &child);
    XTestFakeMotionEvent(display_, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display_, 3, True, CurrentTime);
    XTestFakeButtonEvent(display_, 3, False, 50);
    // The pointer goes back to the screen's corner, where no window opens.
    XTestFakeMotionEvent(display_, -1, DisplayWidth(display_, 0) - 1, DisplayHeight(display_, 0) - 1, 100);
    XFlush(display_);
  }

 private:
  bool viewable(Window w) const {
    XWindowAttributes attributes;
    return XGetWindowAttributes(display_, w, &attributes) && attributes.map_state == IsViewable;
  }
  std::string title(Window w) const {
    char* name = nullptr;
    std::string out = XFetchName(display_, w, &name) && name ? name : "";
    if (name) XFree(name);
    return out;
  }
  Display* display_ = nullptr;
};

// A session bus of the test's own, for as long as it lives.
class SessionBus {
 public:
  SessionBus() {
    FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
    if (!out) return;
    char line[512];
    if (std::fgets(line, sizeof line, out)) address_ = std::string(line).substr(0, std::string(line).find('\n'));
    if (std::fgets(line, sizeof line, out)) pid_ = static_cast<pid_t>(std::atol(line));
    ::pclose(out);
  }
  ~SessionBus() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

class AppWindowE2e : public ::testing::Test {
 protected:
  void SetUp() override {
    // Run by ctest under xvfb-run: neither missing may pass for a skip.
    ASSERT_TRUE(std::getenv("HYBRID_APP")) << "HYBRID_APP names the app to run";
    ASSERT_TRUE(desktop.display()) << "no display";
    folder.write("index.html", kLifecyclePage);
    folder.write("icon.png", kIcon);
    folder.write("config.json", std::string("{\"app\": {\"id\": \"") + kAppId + "\", \"name\": \"Lantern\"}}");
  }
  std::string saved() const {
    return testing_support::readWholeFile(home.path() + "/data/" + kAppId + "/Container/Documents/saved.txt");
  }

  Desktop desktop;
  testing_support::TempDir folder, home;
};

TEST_F(AppWindowE2e, TheWindowsClassIsTheAppsIdAndItCarriesTheAppsIcon) {
  AppProcess app(folder.path(), {}, home.path());
  ASSERT_TRUE(app.waitFor("ready\n")) << app.err();
  auto window = desktop.windowOf(app.pid());
  ASSERT_TRUE(window) << app.err();
  XClassHint hint{};
  ASSERT_TRUE(XGetClassHint(desktop.display(), *window, &hint));
  EXPECT_STREQ(hint.res_name, kAppId);
  EXPECT_STREQ(hint.res_class, kAppId);
  XFree(hint.res_name);
  XFree(hint.res_class);
  EXPECT_TRUE(desktop.hasProperty(*window, "_NET_WM_ICON"));
  desktop.requestClose(*window);
  EXPECT_EQ(app.wait(), 0) << app.err();
}

TEST_F(AppWindowE2e, ClosingGoesToTheBackgroundAndLetsThePauseHandlerFinish) {
  struct Case {
    const char* name;
    std::function<void(const Desktop&, Window, pid_t)> close;
  } cases[] = {
      {"the window manager's close", [](const Desktop& d, Window w, pid_t) { d.requestClose(w); }},
      {"SIGTERM", [](const Desktop&, Window, pid_t pid) { ::kill(pid, SIGTERM); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(home.path() + "/data");
    AppProcess app(folder.path(), {}, home.path());
    ASSERT_TRUE(app.waitFor("ready\n")) << app.err();
    auto window = desktop.windowOf(app.pid());
    ASSERT_TRUE(window);
    c.close(desktop, *window, app.pid());
    EXPECT_EQ(app.wait(), 0) << app.out() << app.err();
    EXPECT_EQ(app.heard(), (std::vector<std::string>{"appStateChange false", "pause", "saved"})) << app.out();
    EXPECT_EQ(saved(), "saved on pause");
  }
}

TEST_F(AppWindowE2e, AWindowHiddenWithoutMinimisingIsTheBackgroundAndComesBack) {
  AppProcess app(folder.path(), {}, home.path());
  ASSERT_TRUE(app.waitFor("ready\n")) << app.err();
  auto window = desktop.windowOf(app.pid());
  ASSERT_TRUE(window);
  Window w = *window;
  // What a window manager does on a workspace switch: the current
  // workspace changes while the window stays on its own, mapped or not.
  desktop.setCardinal(desktop.root(), "_NET_CURRENT_DESKTOP", 0);
  desktop.setCardinal(w, "_NET_WM_DESKTOP", 0);
  struct Step {
    const char* name;
    std::function<void()> act;
    std::vector<std::string> heard;
  } steps[] = {
      {"unmapped",
       [&] { XUnmapWindow(desktop.display(), w), XFlush(desktop.display()); },
       {"appStateChange false", "pause", "saved"}},
      {"mapped again",
       [&] { XMapWindow(desktop.display(), w), XFlush(desktop.display()); },
       {"resume", "appStateChange true"}},
      {"on another workspace",
       [&] { desktop.setCardinal(desktop.root(), "_NET_CURRENT_DESKTOP", 1); },
       {"appStateChange false", "pause", "saved"}},
      {"its workspace shown again",
       [&] { desktop.setCardinal(desktop.root(), "_NET_CURRENT_DESKTOP", 0); },
       {"resume", "appStateChange true"}},
  };
  size_t seen = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    // Taken before the act: its events may be out before it returns.
    std::optional<size_t> at = app.out().size();
    step.act();
    for (const auto& line : step.heard) at = at ? app.waitFor("heard " + line + "\n", *at) : at;
    ASSERT_TRUE(at) << app.out() << app.err();
    auto heard = app.heard();
    EXPECT_EQ(std::vector<std::string>(heard.begin() + static_cast<long>(seen), heard.end()), step.heard);
    seen = heard.size();
  }
  desktop.requestClose(w);
  EXPECT_EQ(app.wait(), 0) << app.err();
  desktop.setCardinal(desktop.root(), "_NET_CURRENT_DESKTOP", 0);
}

TEST_F(AppWindowE2e, TheContextMenuOffersNoNavigationOrInspectionUnlessAsked) {
  struct Case {
    const char* name;
    std::string config;  // more keys
    std::vector<std::string> flags;
    bool inspect;
  } cases[] = {
      {"a plain run", "", {}, false},
      {"--inspect", "", {"--inspect"}, true},
      {"the config in a development run", R"(, "inspector": true)", {}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    folder.write("config.json",
                 std::string("{\"app\": {\"id\": \"") + kAppId + "\", \"name\": \"Lantern\"}" + c.config + "}");
    AppProcess app(folder.path(), c.flags, home.path());
    ASSERT_TRUE(app.waitFor("ready\n")) << app.err();
    auto window = desktop.windowOf(app.pid());
    ASSERT_TRUE(window);
    desktop.rightClick(*window);
    auto deadline = Clock::now() + std::chrono::seconds(30);
    while (app.err().find("context menu: ") == std::string::npos && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::string err = app.err();
    auto at = err.find("DesktopHost: context menu: ");
    ASSERT_NE(at, std::string::npos) << err;
    std::string menu = err.substr(at + 27, err.find('\n', at) - at - 27);
    if (c.inspect) {
      EXPECT_NE(menu.find("inspect-element"), std::string::npos) << menu;
      EXPECT_NE(menu.find("reload"), std::string::npos) << menu;
    } else {
      EXPECT_EQ(menu, "none");
    }
    // An open menu holds the input, so the window manager's close waits for it.
    ::kill(app.pid(), SIGTERM);
    EXPECT_EQ(app.wait(), 0) << app.err();
  }
}

TEST_F(AppWindowE2e, ASecondLaunchHandsItsUrlToTheRunningAppAndEnds) {
  SessionBus bus;
  ASSERT_FALSE(bus.address().empty()) << "dbus-daemon did not start";
  std::vector<std::string> env = {"DBUS_SESSION_BUS_ADDRESS=" + bus.address()};
  AppProcess first(folder.path(), {}, home.path(), env);
  ASSERT_TRUE(first.waitFor("ready\n")) << first.err();
  auto window = desktop.windowOf(first.pid());
  ASSERT_TRUE(window);
  // Hidden, so that coming to the front shows.
  XUnmapWindow(desktop.display(), *window);
  XFlush(desktop.display());
  auto at = first.waitFor("heard saved\n");
  ASSERT_TRUE(at) << first.out();

  AppProcess second(folder.path(), {"lantern://note/7?from=link"}, home.path(), env);
  EXPECT_EQ(second.wait(), 0) << second.err();
  EXPECT_EQ(second.out().find("ready"), std::string::npos) << second.out();
  ASSERT_TRUE(first.waitFor("heard appUrlOpen lantern://note/7?from=link\n", *at)) << first.out() << first.err();
  EXPECT_TRUE(first.waitFor("heard resume\n", *at)) << first.out();

  // --new-instance runs beside it.
  AppProcess beside(folder.path(), {"--new-instance"}, home.path(), env);
  EXPECT_TRUE(beside.waitFor("ready\n")) << beside.err();
  ::kill(beside.pid(), SIGTERM);
  EXPECT_EQ(beside.wait(), 0);
  ::kill(first.pid(), SIGTERM);
  EXPECT_EQ(first.wait(), 0);
}

TEST_F(AppWindowE2e, WithoutASessionBusEachLaunchRunsItsOwnApp) {
  std::vector<std::string> env = {"-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "XDG_RUNTIME_DIR"};
  AppProcess first(folder.path(), {}, home.path(), env);
  ASSERT_TRUE(first.waitFor("ready\n")) << first.err();
  AppProcess second(folder.path(), {"lantern://note/8"}, home.path(), env);
  EXPECT_TRUE(second.waitFor("ready\n")) << second.err();
  for (auto* app : {&first, &second}) {
    ::kill(app->pid(), SIGTERM);
    EXPECT_EQ(app->wait(), 0) << app->err();
  }
}

}  // namespace
