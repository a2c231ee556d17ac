// One GObject signal handler, owned: destroying (or resetting) the owner
// disconnects it, so a handler bound to an object never runs after that
// object is gone while the instance lives on. An instance finalized first is
// noticed through a weak reference and left alone. Main thread only.
#pragma once

#include <glib-object.h>

class SignalConnection {
 public:
  SignalConnection() = default;
  // g_signal_connect_data(instance, signal, handler, data, nullptr, flags).
  SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data,
                   GConnectFlags flags = static_cast<GConnectFlags>(0));
  ~SignalConnection() { disconnect(); }
  SignalConnection(SignalConnection&& other) noexcept;
  SignalConnection& operator=(SignalConnection&& other) noexcept;
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

  // Idempotent; a no-op when the instance is gone or the handler was
  // disconnected elsewhere.
  void disconnect();
  // True while the instance lives and the handler is still connected.
  bool connected() const;

 private:
  // GLib registers a GWeakRef by its address, so it stays put on the heap
  // and a move hands over the pointer.
  GWeakRef* instance_ = nullptr;
  gulong id_ = 0;
};
