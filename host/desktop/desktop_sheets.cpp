/*
 * Mirrors the chain of presented view controllers as GTK widgets laid over the window. sync()
 * compares the chain with the sheets it already has, keeps the common lower part, rebuilds the
 * rest through makeSheet and then updates the places; childPosition() turns those places into
 * widget pixels. A Safari controller gets a browser with a bar, a share controller gets a panel of
 * buttons, and others get an entry without a widget. Buttons, the --sheets policy and load signals
 * report back to the controllers, which the sheets hold only weakly.
 */
#include "host/desktop/desktop_sheets.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cerrno>
#include <cstdio>
#include <cmath>
#include <filesystem>
#include <functional>

#include "host/desktop/signal_connection.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/container.h"
#include "platform/uikit/safari_view_controller.h"
#include "platform/uikit/screen.h"

namespace fs = std::filesystem;

// Puts a newline between items, not after the last: the text "Hi" and a URL give "Hi", a newline
// and the URL's absolute string. The separator depends on what has been written so far, so empty
// texts at the start add no blank lines.
std::string copiedText(const std::vector<uikit::ActivityItem>& items) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += "\n";
    if (const auto* text = std::get_if<std::string>(&item))
      out += *text;
    else
      out += std::get<foundation::URL>(item).absoluteString();
  }
  return out;
}

namespace {
// Only the generic and system categories are taken to carry errno numbers; a code from another
// category becomes EIO rather than a misleading errno.
[[nodiscard]] foundation::Error fsError(const std::string& op, const std::string& path, const std::error_code& ec) {
  return foundation::posixError(
      op, path, ec.category() == std::generic_category() || ec.category() == std::system_category() ? ec.value() : EIO);
}

// Compares whole path components, so /s/boxes is not inside /s/box, which a plain string prefix
// would accept. It resolves neither links nor "..", so both paths must be canonical already. A
// path equal to the root counts as inside.
bool inside(const fs::path& path, const fs::path& root) {
  auto r = root.begin(), p = path.begin();
  for (; r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // the trailing separator of a folder
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// Keeps existing files by numbering from 2: with a.txt taken it tries "a (2).txt", then "a
// (3).txt". Only the last extension is split off, so x.tar.gz becomes "x.tar (2).gz". When
// exists() fails it returns false, which ends the loop, and the copy then reports the problem.
fs::path freeName(const fs::path& folder, const fs::path& name) {
  fs::path target = folder / name;
  std::error_code ec;
  for (int n = 2; fs::exists(target, ec); ++n)
    target = folder / (name.stem().string() + " (" + std::to_string(n) + ")" + name.extension().string());
  return target;
}
}  // namespace

// Copies the items that are file URLs and returns the paths written; texts and other URLs are
// skipped, so a list without files succeeds with an empty result. The first error ends the run,
// and files copied before it stay in the folder.
std::expected<std::vector<std::string>, foundation::Error> saveFileItems(const std::vector<uikit::ActivityItem>& items,
                                                                         const std::string& folder,
                                                                         const std::string& containerRoot) {
  std::vector<std::string> written;
  std::error_code ec;
  // Resolved the same way as the sources below, or a link in the container's own path would make
  // each comparison fail.
  fs::path root = fs::weakly_canonical(containerRoot, ec);
  if (ec) return std::unexpected(fsError("realpath", containerRoot, ec));
  for (const auto& item : items) {
    const auto* url = std::get_if<foundation::URL>(&item);
    if (!url || !url->isFileURL()) continue;
    std::string path = url->urlPath();
    // Follows links, so a link inside the container that points elsewhere is judged by its target
    // and refused with EACCES. A missing file fails here already.
    fs::path source = fs::canonical(path, ec);
    if (ec) return std::unexpected(fsError("realpath", path, ec));
    if (!inside(source, root)) return std::unexpected(foundation::posixError("copy", path, EACCES));
    // Whatever is not a regular file ends here, folders included, and is reported as EISDIR.
    if (!fs::is_regular_file(source, ec)) return std::unexpected(foundation::posixError("copy", path, EISDIR));
    // Made only once a file has passed the checks; a folder that exists already is no error.
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(fsError("mkdir", folder, ec));
    auto target = freeName(folder, source.filename());
    // With copy_options::none an existing target is an error, so a file that appears after
    // freeName looked is not overwritten.
    fs::copy_file(source, target, fs::copy_options::none, ec);
    if (ec) return std::unexpected(fsError("copy", target.string(), ec));
    written.push_back(target.string());
  }
  return written;
}

struct DesktopSheets::Sheet {
  std::weak_ptr<uikit::ViewController> controller;
  // For comparing identity only, never dereferenced. It may dangle once the controller is gone and
  // a new one may get the same address, so sync() also checks the weak pointer.
  const uikit::ViewController* key = nullptr;
  GtkWidget* widget = nullptr;  // the overlay child, or null for controllers drawn by the window
  WebKitWebView* browser = nullptr;
  std::optional<uikit::Color> tint;
  std::vector<std::pair<std::string, GtkWidget*>> buttons;
  std::vector<std::function<void()>> actions;  // kept alive for the buttons' signals
  uikit::Rect rect;
  bool loadFailed = false, loadReported = false;
  // Handlers bound to this sheet's members, on its own widgets and browser.
  std::vector<SignalConnection> signals;

  ~Sheet() {
    // First: stopping the load and destroying the widgets may still emit.
    signals.clear();
    // The browser is a child of the widget and is destroyed with it below, so this call has to
    // come first.
    if (browser) webkit_web_view_stop_loading(browser);
    if (widget) gtk_widget_destroy(widget);
  }
};

namespace {
struct SheetCallbacks {
  static gboolean paintTint(GtkWidget* widget, cairo_t* cr, gpointer data) {
    const auto& tint = *static_cast<std::optional<uikit::Color>*>(data);
    double r = 0.97, g = 0.97, b = 0.97;
    if (tint && tint->components())
      r = tint->components()->red, g = tint->components()->green, b = tint->components()->blue;
    cairo_set_source_rgb(cr, r, g, b);
    cairo_paint(cr);
    (void)widget;
    // FALSE lets GTK go on to draw the row with the title and button over the painted background.
    return FALSE;
  }
  static gboolean paintPanel(GtkWidget*, cairo_t* cr, gpointer) {
    cairo_set_source_rgb(cr, 0.95, 0.95, 0.96);
    cairo_paint(cr);
    return FALSE;
  }
  static void clicked(GtkButton*, gpointer data) { (*static_cast<std::function<void()>*>(data))(); }
};

GtkWidget* label(const std::string& text, bool bold, bool light) {
  GtkWidget* l = gtk_label_new(nullptr);
  // Only the text is escaped; the attributes are fixed.
  const char* format = bold ? (light ? "<span weight='bold' foreground='white'>%s</span>" : "<b>%s</b>")
                            : (light ? "<span foreground='white'>%s</span>" : "%s");
  gchar* markup = g_markup_printf_escaped(format, text.c_str());
  gtk_label_set_markup(GTK_LABEL(l), markup);
  g_free(markup);
  gtk_label_set_ellipsize(GTK_LABEL(l), PANGO_ELLIPSIZE_END);
  return l;
}

// Weighs the channels by perceived brightness to choose white or default text: pure red gives
// 0.299 and is dark, pure green gives 0.587 and is not. No colour counts as light, which fits the
// pale grey that paintTint falls back to.
bool isDark(const std::optional<uikit::Color>& color) {
  if (!color || !color->components()) return false;
  const auto& c = *color->components();
  return 0.299 * c.red + 0.587 * c.green + 0.114 * c.blue < 0.55;
}
}  // namespace

namespace {
// Answers the share sheet on a later turn, once it is on screen: "complete"
// copies (what a person picking Copy gives), "cancel" cancels, "fail" ends
// the activity with an error.
void answerByPolicy(std::weak_ptr<uikit::ActivityViewController> weak, SheetPolicy policy) {
  // Holds the controller weakly, so a sheet dismissed before this turn is not kept alive just to
  // be answered.
  dispatch::mainQueue().async([weak, policy] {
    auto s = weak.lock();
    // A button may have finished the sheet in the meantime; it must not be answered twice.
    if (!s || s->isFinished()) return;
    std::fprintf(stderr, "hybrid-app: share sheet answered: %s (--sheets)\n", sheetPolicyName(policy));
    switch (policy) {
      case SheetPolicy::complete:
        gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copiedText(s->activityItems()).c_str(), -1);
        s->finish(kCopyActivityType, true, std::nullopt);
        break;
      case SheetPolicy::cancel:
        s->finish(std::nullopt, false, std::nullopt);
        break;
      case SheetPolicy::fail:
        s->finish(std::nullopt, false, foundation::Error{"TravineShareSheet", 1, "The activity failed (--sheets fail)"});
        break;
    }
  });
}
}  // namespace

DesktopSheets::DesktopSheets(GtkWidget* overlay, double scale) : overlay_(overlay), scale_(scale) {}

DesktopSheets::~DesktopSheets() { sheets_.clear(); }

// False both for a controller without a sheet and for one whose sheet has no widget because the
// window draws it.
bool DesktopSheets::hasWidget(const uikit::ViewController* controller) const {
  for (const auto& s : sheets_)
    if (s->key == controller) return s->widget != nullptr;
  return false;
}

// The root itself gets no sheet; the chain starts with what it presents. For sheets A, B, C and a
// new chain A, D, keep ends at 1, C and B are removed from the top down, and D is built at depth
// 1. Afterwards sheets_ and the chain match index by index, which the placing loop relies on.
void DesktopSheets::sync(const std::shared_ptr<uikit::ViewController>& root) {
  std::vector<std::shared_ptr<uikit::ViewController>> chain;
  for (auto c = root ? root->presentedViewController() : nullptr; c; c = c->presentedViewController())
    chain.push_back(c);
  size_t keep = 0;
  while (keep < chain.size() && keep < sheets_.size() && sheets_[keep]->key == chain[keep].get() &&
         sheets_[keep]->controller.lock() == chain[keep])
    ++keep;
  // Newer sheets lie on top, so everything above a change is rebuilt.
  while (sheets_.size() > keep) sheets_.pop_back();
  for (size_t i = keep; i < chain.size(); ++i) sheets_.push_back(makeSheet(chain[i], static_cast<int>(i)));
  for (size_t i = 0; i < chain.size(); ++i) {
    auto rect = presentedRect(*chain[i], static_cast<int>(i));
    // A sheet just built already has its rect, so this is for kept sheets whose place has changed.
    if (!(rect == sheets_[i]->rect)) {
      sheets_[i]->rect = rect;
      if (auto* widget = sheets_[i]->widget) {
        // Asks for no more than its place, so the window keeps the screen's size.
        gtk_widget_set_size_request(widget, std::max(1, static_cast<int>(std::lround(rect.size.width * scale_))),
                                    std::max(1, static_cast<int>(std::lround(rect.size.height * scale_))));
        gtk_widget_queue_resize(widget);
      }
    }
  }
}

// Answers in widget pixels, at least 1 by 1, from the rect in the model's points. False means the
// child belongs to no sheet, and the outputs are left untouched.
bool DesktopSheets::childPosition(GtkWidget* child, int* x, int* y, int* width, int* height) const {
  for (const auto& s : sheets_) {
    if (s->widget != child) continue;
    *x = static_cast<int>(std::lround(s->rect.origin.x * scale_));
    *y = static_cast<int>(std::lround(s->rect.origin.y * scale_));
    *width = std::max(1, static_cast<int>(std::lround(s->rect.size.width * scale_)));
    *height = std::max(1, static_cast<int>(std::lround(s->rect.size.height * scale_)));
    return true;
  }
  return false;
}

// Presses a button by its label, as a person could: only on the topmost sheet that has a widget,
// and only if the button is enabled. True means a click was sent.
bool DesktopSheets::press(const std::string& text) {
  for (auto it = sheets_.rbegin(); it != sheets_.rend(); ++it) {
    if (!(*it)->widget) continue;
    for (auto& [name, button] : (*it)->buttons) {
      if (name != text || !gtk_widget_is_sensitive(button)) continue;
      gtk_button_clicked(GTK_BUTTON(button));
      return true;
    }
    // Stops at this sheet even without a match, since the ones beneath are covered.
    return false;
  }
  return false;
}

// Returns an entry for each controller, even one of neither kind handled here; its widget then
// stays null, and sheets_ keeps one entry per level of the chain.
std::unique_ptr<DesktopSheets::Sheet> DesktopSheets::makeSheet(const std::shared_ptr<uikit::ViewController>& controller,
                                                               int depth) {
  auto sheet = std::make_unique<Sheet>();
  sheet->controller = controller;
  sheet->key = controller.get();
  sheet->rect = presentedRect(*controller, depth);
  int bar = static_cast<int>(std::lround(44 * scale_));
  // The click handler receives a pointer to the stored action, so the action's place in the vector
  // must not change while the button lives.
  auto addButton = [&](GtkWidget* box, const std::string& name, std::function<void()> action, bool packEnd) {
    GtkWidget* button = gtk_button_new_with_label(name.c_str());
    sheet->actions.push_back(std::move(action));
    // The vector is not resized after this point for a sheet; reserve below.
    sheet->signals.emplace_back(button, "clicked", G_CALLBACK(SheetCallbacks::clicked), &sheet->actions.back());
    if (packEnd)
      gtk_box_pack_end(GTK_BOX(box), button, FALSE, FALSE, 6);
    else
      gtk_box_pack_start(GTK_BOX(box), button, FALSE, FALSE, 4);
    sheet->buttons.emplace_back(name, button);
    return button;
  };
  // Room for all of a sheet's actions before the first is added: the share panel adds three, the
  // browser one. Raise this when adding buttons beyond four, or growth would move the actions the
  // signals point to.
  sheet->actions.reserve(4);

  if (auto safari = std::dynamic_pointer_cast<uikit::SafariViewController>(controller)) {
    std::weak_ptr<uikit::SafariViewController> weak = safari;
    sheet->tint = safari->preferredBarTintColor();
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    GtkWidget* header = gtk_event_box_new();
    gtk_widget_set_app_paintable(header, TRUE);
    gtk_widget_set_size_request(header, -1, bar);
    // Points into the Sheet itself, which stays put on the heap when its unique_ptr is moved into
    // sheets_.
    sheet->signals.emplace_back(header, "draw", G_CALLBACK(SheetCallbacks::paintTint), &sheet->tint);
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_container_add(GTK_CONTAINER(header), row);
    addButton(
        row, "Done",
        [weak] {
          if (auto s = weak.lock()) s->tapDone();
        },
        true);
    // A URL without a host shows its full text in the bar instead.
    std::string host = safari->url().host();
    gtk_box_pack_start(GTK_BOX(row),
                       label(host.empty() ? safari->url().absoluteString() : host, true, isDark(sheet->tint)), TRUE,
                       TRUE, 8);
    gtk_box_pack_start(GTK_BOX(box), header, FALSE, FALSE, 0);

    // Its own ephemeral context: no bridge, nothing written to the home folder.
    WebKitWebContext* context = webkit_web_context_new_ephemeral();
    sheet->browser = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, nullptr));
    // The view holds its own reference to the context, so the one from creation is given up here.
    g_object_unref(context);
    webkit_settings_set_hardware_acceleration_policy(webkit_web_view_get_settings(sheet->browser),
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    // The sheet's page, too, lays out in the device's points.
    webkit_web_view_set_zoom_level(sheet->browser, scale_);
    gtk_box_pack_start(GTK_BOX(box), GTK_WIDGET(sheet->browser), TRUE, TRUE, 0);
    auto* raw = sheet.get();
    struct Load {
      static void failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer data) {
        static_cast<Sheet*>(data)->loadFailed = true;
      }
      static void changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        auto* s = static_cast<Sheet*>(data);
        // WebKit ends a failed load with FINISHED too, after load-failed, so the result is
        // reported from this one place. Only the first load counts; following links in the sheet
        // reports nothing more.
        if (event != WEBKIT_LOAD_FINISHED || s->loadReported) return;
        s->loadReported = true;
        if (auto c = std::dynamic_pointer_cast<uikit::SafariViewController>(s->controller.lock()))
          c->completeInitialLoad(!s->loadFailed);
      }
    };
    sheet->signals.emplace_back(sheet->browser, "load-failed", G_CALLBACK(Load::failed), raw);
    sheet->signals.emplace_back(sheet->browser, "load-changed", G_CALLBACK(Load::changed), raw);
    // Started after both signals are connected, so the outcome of the first load cannot be missed.
    webkit_web_view_load_uri(sheet->browser, safari->url().absoluteString().c_str());
    sheet->widget = box;
  } else if (auto share = std::dynamic_pointer_cast<uikit::ActivityViewController>(controller)) {
    std::weak_ptr<uikit::ActivityViewController> weak = share;
    GtkWidget* panel = gtk_event_box_new();
    gtk_widget_set_app_paintable(panel, TRUE);
    sheet->signals.emplace_back(panel, "draw", G_CALLBACK(SheetCallbacks::paintPanel), nullptr);
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(box), 12);
    gtk_container_add(GTK_CONTAINER(panel), box);
    gtk_box_pack_start(GTK_BOX(box), label(share->subject().value_or("Share"), true, false), FALSE, FALSE, 4);
    std::string summary = copiedText(share->activityItems());
    if (summary.size() > 200) summary = summary.substr(0, 200) + "…";
    GtkWidget* items = label(summary, false, false);
    gtk_box_pack_start(GTK_BOX(box), items, FALSE, FALSE, 4);
    addButton(
        box, "Copy",
        [weak] {
          auto s = weak.lock();
          if (!s) return;
          gtk_clipboard_set_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD), copiedText(s->activityItems()).c_str(),
                                 -1);
          s->finish(kCopyActivityType, true, std::nullopt);
        },
        false);
    GtkWidget* save = addButton(
        box, "Save to Files",
        [weak] {
          auto s = weak.lock();
          if (!s) return;
          // Saves into Shared under the container's Documents, and only files from within the
          // container. If one file fails, the activity ends with that error even when earlier ones
          // were copied.
          auto saved = saveFileItems(s->activityItems(), foundation::Container::documents() + "/Shared",
                                     foundation::Container::root());
          if (saved)
            s->finish(kSaveToFilesActivityType, true, std::nullopt);
          else
            s->finish(std::nullopt, false, saved.error());
        },
        false);
    // Saving a list without files would succeed and write nothing, so the button is disabled
    // unless some item is a file URL; press() skips it then as well.
    bool hasFiles = false;
    for (const auto& item : share->activityItems())
      if (const auto* url = std::get_if<foundation::URL>(&item); url && url->isFileURL()) hasFiles = true;
    gtk_widget_set_sensitive(save, hasFiles);
    addButton(
        box, "Cancel",
        [weak] {
          if (auto s = weak.lock()) s->finish(std::nullopt, false, std::nullopt);
        },
        false);
    sheet->widget = panel;
    // Only queues the answer, so the panel is still built and shown first.
    if (policy_) answerByPolicy(weak, *policy_);
  }
  if (sheet->widget) {
    gtk_widget_set_size_request(sheet->widget,
                                std::max(1, static_cast<int>(std::lround(sheet->rect.size.width * scale_))),
                                std::max(1, static_cast<int>(std::lround(sheet->rect.size.height * scale_))));
    // Later overlay children lie above earlier ones, and sync() builds from the lowest level up,
    // so the sheet presented last ends on top.
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay_), sheet->widget);
    gtk_widget_show_all(sheet->widget);
  }
  return sheet;
}
