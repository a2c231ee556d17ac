/*
 * Lets one process per app id own the session-bus name and sends later launches to it.
 * Registration decides the role: a remote process forwards its arguments and gets back an exit
 * status, while the first keeps the GApplication and callback in one process-wide record.
 * Forwarded launches then reach that callback through the command-line signal until the claim is
 * released.
 */
#include "host/desktop/single_instance.h"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "host/desktop/signal_connection.h"
#include "platform/foundation/log.h"

namespace {

struct Instance {
  GApplication* app = nullptr;
  SignalConnection commandLineSignal;
  std::function<void(const std::vector<std::string>&)> onLaunch;
};

Instance& instance() {
  static Instance i;
  return i;
}

// A later launch, in the running instance.
int commandLine(GApplication*, GApplicationCommandLine* line, gpointer) {
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(line, &argc);
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  g_strfreev(argv);
  // Nothing thrown may cross into GLib's dispatch.
  try {
    if (instance().onLaunch) instance().onLaunch(args);
  } catch (const std::exception& e) {
    foundation::systemLog(std::string("DesktopHost: a second launch failed: ") + e.what());
  }
  // This becomes the exit status of the forwarding process, and is 0 even when the callback threw.
  return 0;
}

}  // namespace

bool sessionBusAvailable() {
  // A non-empty address is taken at its word, without connecting; otherwise a socket must exist,
  // such as /run/user/1000/bus.
  if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return false;
  struct stat info;
  std::string socket = std::string(runtime) + "/bus";
  return ::stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// A number is the status a forwarded launch ended with; nullopt means this process carries on
// itself, as the first instance or without single-instance behaviour.
std::optional<int> claimAppInstance(const std::string& appId, const std::vector<std::string>& launch,
                                    std::function<void(const std::vector<std::string>&)> onLaunch) {
  // Without a bus GLib would try to start one for the display; the app runs
  // on its own instead.
  if (!sessionBusAvailable()) return std::nullopt;
  if (!g_application_id_is_valid(appId.c_str())) {
    foundation::systemLog("DesktopHost: the app id " + appId + " is no bus name; not single-instance");
    return std::nullopt;
  }
  GApplication* app = g_application_new(appId.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  GError* error = nullptr;
  if (!g_application_register(app, nullptr, &error)) {
    foundation::systemLog(std::string("DesktopHost: the session bus refused the app: ") +
                          (error && error->message ? error->message : "?"));
    if (error) g_error_free(error);
    g_object_unref(app);
    return std::nullopt;
  }
  if (g_application_get_is_remote(app)) {
    std::vector<char*> argv;
    // argv needs writable strings and points into this copy, so args must not change until the run
    // returns. Two arguments give a count of 2 and three entries, the last null.
    std::vector<std::string> args = launch;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Sends the launch over the bus and waits for the running instance's status.
    int status = g_application_run(app, static_cast<int>(args.size()), argv.data());
    g_object_unref(app);
    return status;
  }
  instance().app = app;
  instance().onLaunch = std::move(onLaunch);
  instance().commandLineSignal = SignalConnection(app, "command-line", G_CALLBACK(commandLine), nullptr);
  return std::nullopt;
}

void releaseAppInstance() {
  auto& i = instance();
  // Nothing claimed, or already released.
  if (!i.app) return;
  i.commandLineSignal.disconnect();
  g_object_unref(i.app);
  i.app = nullptr;
  i.onLaunch = nullptr;
}
