// The anchor of the desktop paced-call row: a bare WebKitGTK program, one
// view in a window, whose native side answers each script message of the
// page with a small script, as an app's bridge would without any of ours.
// Lines the page posts as "log:TEXT" are printed on stdout; "exit" ends it.
//
//   paced_webkit PAGE.html      (under a display, e.g. xvfb-run)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace {
WebKitWebView* view = nullptr;
unsigned long answered = 0;

void message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
  std::string_view got = text ? text : "";
  if (got == "exit") {
    gtk_main_quit();
  } else if (got.starts_with("log:")) {
    std::printf("%.*s\n", int(got.size() - 4), got.data() + 4);
    std::fflush(stdout);
  } else {
    std::string script = "pong(" + std::to_string(++answered) + ")";
    webkit_web_view_evaluate_javascript(view, script.data(), gssize(script.size()), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
  }
  g_free(text);
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "usage: paced_webkit PAGE.html (with a display)\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::stringstream page;
  page << in.rdbuf();
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bare", G_CALLBACK(message), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "bare");
  view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_new_ephemeral(),
                                      "user-content-manager", content, nullptr));
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 430, 932);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_html(view, page.str().c_str(), "http://localhost/");
  gtk_main();
  return 0;
}
