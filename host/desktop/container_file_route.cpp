#include "host/desktop/container_file_route.h"

#include <gio/gio.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cerrno>

#include "host/container_files.h"
#include "plugins/filesystem/page_file_url.h"

namespace {

// A GInputStream over [offset, offset + length) of a descriptor, read with
// pread, so WebKit pulls the bytes as it needs them (on GLib's worker
// threads: the default asynchronous read runs the synchronous one there).
struct RangeStream {
  GInputStream parent;
  int fd;
  gint64 offset;
  gint64 remaining;
};
struct RangeStreamClass {
  GInputStreamClass parent;
};

GType range_stream_get_type();
G_DEFINE_TYPE(RangeStream, range_stream, G_TYPE_INPUT_STREAM)

gssize rangeRead(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<RangeStream*>(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  if (self->remaining <= 0) return 0;
  gsize want = std::min<gsize>(count, static_cast<gsize>(self->remaining));
  for (;;) {
    ssize_t got = ::pread(self->fd, buffer, want, self->offset);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      int err = errno;
      g_set_error(error, G_IO_ERROR, g_io_error_from_errno(err), "%s", g_strerror(err));
      return -1;
    }
    // Cut short while it is read: the answer ends early rather than lying.
    if (got == 0) {
      self->remaining = 0;
      return 0;
    }
    self->offset += got;
    self->remaining -= got;
    return got;
  }
}

// Reads of a regular file in the page cache take microseconds: answered on
// the calling (main) thread, without the default's hop to a worker thread
// and back for every chunk WebKit asks for.
void rangeReadAsync(GInputStream* stream, void* buffer, gsize count, int, GCancellable* cancellable,
                    GAsyncReadyCallback callback, gpointer data) {
  GTask* task = g_task_new(stream, cancellable, callback, data);
  GError* error = nullptr;
  gssize got = rangeRead(stream, buffer, count, cancellable, &error);
  if (got < 0)
    g_task_return_error(task, error);
  else
    g_task_return_int(task, got);
  g_object_unref(task);
}

gssize rangeReadFinish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

gboolean rangeClose(GInputStream* stream, GCancellable*, GError**) {
  auto* self = reinterpret_cast<RangeStream*>(stream);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  return TRUE;
}

void rangeFinalize(GObject* object) {
  auto* self = reinterpret_cast<RangeStream*>(object);
  if (self->fd >= 0) ::close(self->fd);
  self->fd = -1;
  G_OBJECT_CLASS(range_stream_parent_class)->finalize(object);
}

void range_stream_class_init(RangeStreamClass* klass) {
  G_INPUT_STREAM_CLASS(klass)->read_fn = rangeRead;
  G_INPUT_STREAM_CLASS(klass)->close_fn = rangeClose;
  G_INPUT_STREAM_CLASS(klass)->read_async = rangeReadAsync;
  G_INPUT_STREAM_CLASS(klass)->read_finish = rangeReadFinish;
  G_OBJECT_CLASS(klass)->finalize = rangeFinalize;
}

void range_stream_init(RangeStream* self) {
  self->fd = -1;
  self->offset = 0;
  self->remaining = 0;
}

GInputStream* newRangeStream(int fd, gint64 offset, gint64 length) {
  auto* self = static_cast<RangeStream*>(g_object_new(range_stream_get_type(), nullptr));
  self->fd = fd;
  self->offset = offset;
  self->remaining = length;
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
    stream = newRangeStream(answer.file.release(), answer.offset, answer.length);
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
