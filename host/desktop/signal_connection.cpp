/*
 * Ties one signal handler to a heap-held weak reference and a handler id, which are set together,
 * handed over together by moves and cleared together by disconnect, so a null instance_ means
 * nothing is owned.
 */
#include "host/desktop/signal_connection.h"

#include <utility>

SignalConnection::SignalConnection(gpointer instance, const char* signal, GCallback handler, gpointer data,
                                   GConnectFlags flags) {
  if (!G_IS_OBJECT(instance)) return;
  id_ = g_signal_connect_data(instance, signal, handler, data, nullptr, flags);
  if (!id_) return;
  instance_ = g_new0(GWeakRef, 1);
  g_weak_ref_init(instance_, instance);
}

SignalConnection::SignalConnection(SignalConnection&& other) noexcept
    : instance_(std::exchange(other.instance_, nullptr)), id_(std::exchange(other.id_, 0)) {}

SignalConnection& SignalConnection::operator=(SignalConnection&& other) noexcept {
  if (this != &other) {
    // The handler held so far goes first; overwriting the fields would leave it connected and leak
    // its weak reference.
    disconnect();
    instance_ = std::exchange(other.instance_, nullptr);
    id_ = std::exchange(other.id_, 0);
  }
  return *this;
}

void SignalConnection::disconnect() {
  if (!instance_) return;
  // A strong reference for the moment, so the instance cannot go mid-call.
  if (GObject* object = static_cast<GObject*>(g_weak_ref_get(instance_))) {
    if (g_signal_handler_is_connected(object, id_)) g_signal_handler_disconnect(object, id_);
    g_object_unref(object);
  }
  // Cleared before it is freed, or GLib would write to freed memory when the instance is finalized
  // later.
  g_weak_ref_clear(instance_);
  g_free(instance_);
  instance_ = nullptr;
  id_ = 0;
}

bool SignalConnection::connected() const {
  if (!instance_) return false;
  GObject* object = static_cast<GObject*>(g_weak_ref_get(instance_));
  if (!object) return false;
  bool connected = g_signal_handler_is_connected(object, id_);
  g_object_unref(object);
  return connected;
}
