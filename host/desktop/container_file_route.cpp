#include "host/desktop/container_file_route.h"

#include <gio/gio.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>

#include "host/container_files.h"
#include "plugins/filesystem/page_file_url.h"

namespace {

// WebKit reads a response's stream in 8 KiB reads, one after another, and
// sends each to the web process at once: nothing slows it down when that
// process takes the bytes more slowly, so a whole file could wait in this
// process. The stream sends a mark (an empty script in a world of its own,
// on the same channel as the bytes) after every kMarkEvery bytes and holds
// a read while kMaxMarks marks are out; a mark comes back once the web
// process has taken every byte before it.
constexpr gint64 kMarkEvery = gint64{1} << 20;
constexpr int kMaxMarks = 2;
// A mark still out after this long: the web process is busy, or blocked in
// a synchronous load of this very file, which waits for the whole answer.
// The window pauses until every mark is back rather than stall the page.
constexpr guint kMarkPatienceMs = 1000;
constexpr const char* kMarkWorld = "container-file-pacing";

// A GInputStream over [offset, offset + length) of a descriptor, read with
// pread when WebKit asks, never ahead.
struct RangeStream {
  GInputStream parent;
  int fd;
  gint64 offset;
  gint64 remaining;
  DeliveryWindow* window;
  WebKitWebView* view;  // weak: no pacing once it is gone
  // The read waiting for a mark to come back.
  GTask* held;
  void* heldBuffer;
  gsize heldCount;
  guint patience;  // timeout source id while a mark is out, else 0
};
struct RangeStreamClass {
  GInputStreamClass parent;
};

GType range_stream_get_type();
// Generates the type function and range_stream_parent_class, and expects range_stream_init and
// range_stream_class_init under exactly these names.
G_DEFINE_TYPE(RangeStream, range_stream, G_TYPE_INPUT_STREAM)

gssize rangeRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<RangeStream*>(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  if (self->remaining <= 0) return 0;
  // Never past the end of the range: with 4 bytes remaining, a request for 65536 reads 4.
  gsize want = std::min<gsize>(count, static_cast<gsize>(self->remaining));
  for (;;) {
    ssize_t got = ::pread(self->fd, buffer, want, self->offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Saved first, because the calls that build the error may change errno.
      int err = errno;
      g_set_error(error, G_IO_ERROR, g_io_error_from_errno(err), "%s", g_strerror(err));
      return -1;
    }
    // Cut short while it is read: the answer ends early rather than lying.
    if (got == 0) {
      self->remaining = 0;
      return 0;
    }
    // pread does not move the descriptor's own position, so the stream advances its offset itself.
    // A short read is fine: the next call goes on from here.
    self->offset += got;
    self->remaining -= got;
    return got;
  }
}

void sendMark(RangeStream* self);

// Reads and answers `task`. Reads of a regular file in the page cache take
// microseconds: answered on the calling (main) thread, without the
// default's hop to a worker thread and back for every chunk.
void answerRead(RangeStream* self, GTask* task, void* buffer, gsize count) {
  GError* error = nullptr;
  gssize got = rangeRead(G_INPUT_STREAM(self), buffer, count, g_task_get_cancellable(task), &error);
  if (got > 0 && self->window->handed(got)) sendMark(self);
  if (got < 0)
    g_task_return_error(task, error);
  else
    g_task_return_int(task, got);
  g_object_unref(task);
}

void releaseHeld(RangeStream* self) {
  if (!self->held || !self->window->mayRead()) return;
  GTask* task = self->held;
  self->held = nullptr;
  answerRead(self, task, self->heldBuffer, self->heldCount);
}

// A mark is out while this runs, and holds the stream.
void armPatience(RangeStream* self) {
  self->patience = g_timeout_add(
      kMarkPatienceMs,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<RangeStream*>(data);
        self->patience = 0;
        self->window->pause();
        releaseHeld(self);
        return G_SOURCE_REMOVE;
      },
      self);
}

void markReturned(GObject* view, GAsyncResult* result, gpointer data) {
  auto* self = static_cast<RangeStream*>(data);
  // An error (the web process gone, the view closed) frees the read all the same.
  if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
    g_object_unref(value);
  self->window->markReturned();
  if (self->patience) g_source_remove(self->patience);
  self->patience = 0;
  if (self->window->marksOut() > 0 && !self->window->off()) armPatience(self);
  releaseHeld(self);
  g_object_unref(self);
}

void sendMark(RangeStream* self) {
  if (!self->view) {
    // No view to send marks through: no pacing.
    self->window->turnOff();
    return;
  }
  webkit_web_view_evaluate_javascript(self->view, "0", 1, kMarkWorld, nullptr, nullptr, markReturned,
                                      g_object_ref(self));
  if (!self->patience) armPatience(self);
}

void rangeReadAsync(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                    GAsyncReadyCallback callback, gpointer data) {
  auto* self = reinterpret_cast<RangeStream*>(stream);
  GTask* task = g_task_new(stream, cancellable, callback, data);
  if (self->window->mayRead()) return answerRead(self, task, buffer, count);
  self->held = task;
  self->heldBuffer = buffer;
  self->heldCount = count;
}

// Fits only results made by rangeReadAsync, since it expects the GTask created there. On failure
// it moves the error to the caller and returns -1.
gssize rangeReadFinish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean rangeClose(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<RangeStream*>(stream);
  if (self->fd >= 0) ::close(self->fd);
  // Marks the descriptor as gone. Finalize would otherwise close the same number again, which may
  // by then belong to another file.
  self->fd = -1;
  return TRUE;
}

void rangeDispose(GObject* object) {
  auto* self = reinterpret_cast<RangeStream*>(object);
  if (self->view) g_object_remove_weak_pointer(G_OBJECT(self->view), reinterpret_cast<gpointer*>(&self->view));
  self->view = nullptr;
  G_OBJECT_CLASS(range_stream_parent_class)->dispose(object);
}

void rangeFinalize(GObject* object) {
  auto* self = reinterpret_cast<RangeStream*>(object);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  delete self->window;
  G_OBJECT_CLASS(range_stream_parent_class)->finalize(object);
}

void range_stream_class_init(RangeStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = rangeRead;
  G_INPUT_STREAM_CLASS(klass)->close_fn = rangeClose;
  G_INPUT_STREAM_CLASS(klass)->read_async = rangeReadAsync;
  G_INPUT_STREAM_CLASS(klass)->read_finish = rangeReadFinish;
  G_OBJECT_CLASS(klass)->dispose = rangeDispose;
  G_OBJECT_CLASS(klass)->finalize = rangeFinalize;
}

void range_stream_init(RangeStream* self) {
  self->fd = -1;
  self->offset = 0;
  self->remaining = 0;
  self->window = nullptr;
  self->view = nullptr;
  self->held = nullptr;
  self->heldBuffer = nullptr;
  self->heldCount = 0;
  self->patience = 0;
}

GInputStream* newRangeStream(int fd, gint64 offset, gint64 length, WebKitWebView* view) {
  auto* self = static_cast<RangeStream*>(g_object_new(range_stream_get_type(), nullptr));
  self->fd = fd;
  self->offset = offset;
  self->remaining = length;
  self->window = new DeliveryWindow(kMarkEvery, kMaxMarks);
  self->view = view;
  if (view) g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&self->view));
  return G_INPUT_STREAM(self);
}

std::optional<std::string> header(SoupMessageHeaders* headers, const char* name) {
  if (!headers) return std::nullopt;
  const char* value = soup_message_headers_get_one(headers, name);
  if (!value) return std::nullopt;
  return std::string(value);
}

}  // namespace

bool routeContainerFile(void* raw, const std::string& containerRoot, const std::string& contentSecurityPolicy) {
  auto* request = static_cast<WebKitURISchemeRequest*>(raw);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (!path || !isPageFilePath(path)) return false;
  ContainerFileRequest in;
  in.path = path;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) in.method = method;
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  in.range = header(headers, "Range");
  in.ifRange = header(headers, "If-Range");

  ContainerFileAnswer answer = serveContainerFile(containerRoot, in);
  GInputStream* stream;
  gint64 length;
  if (answer.file.valid()) {
    length = answer.length;
    stream = newRangeStream(answer.file.release(), answer.offset, answer.length,
                            webkit_uri_scheme_request_get_web_view(request));
  } else {
    length = static_cast<gint64>(answer.body.size());
    GBytes* bytes = g_bytes_new(answer.body.data(), answer.body.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(answer.status), answer.reason.c_str());
  webkit_uri_scheme_response_set_content_type(response, answer.contentType.c_str());
  SoupMessageHeaders* out = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : answer.headers) soup_message_headers_append(out, name.c_str(), value.c_str());
  if (!contentSecurityPolicy.empty())
    soup_message_headers_append(out, "Content-Security-Policy", contentSecurityPolicy.c_str());
  soup_message_headers_set_content_length(out, length);
  soup_message_headers_set_content_type(out, answer.contentType.c_str(), nullptr);
  // The response takes the headers.
  webkit_uri_scheme_response_set_http_headers(response, out);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  return true;
}
