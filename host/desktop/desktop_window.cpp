#include "host/desktop/desktop_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cmath>
#include <ctime>

#include "host/desktop/webkit_page.h"
#include "host/web_host_view_controller.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/view_controller.h"
#include "platform/uikit/window.h"

struct DesktopWindow::Widgets {
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  GtkWidget* root = nullptr;       // GtkFixed: the model's views, then the web view
  GtkWidget* presented = nullptr;  // drawing over the web view
  GtkWidget* band = nullptr;       // the status-bar band, on top
  guint tick = 0;
};

namespace {
uikit::Rect webViewScreenFrame(const std::shared_ptr<WebHostViewController>& root) {
  auto web = root->webView();
  if (!web) return {};
  return web->convertToScreen(web->bounds());
}

void setColor(cairo_t* cr, const uikit::Color& color) {
  const auto& c = color.components();
  if (!c) return cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 1);
  cairo_set_source_rgba(cr, c->red, c->green, c->blue, c->alpha);
}

std::string colorText(const std::optional<uikit::Color>& color) {
  if (!color || !color->components()) return "-";
  const auto& c = *color->components();
  return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + "," +
         std::to_string(c.alpha);
}

void describeTree(const std::shared_ptr<uikit::View>& view, std::string& out) {
  auto f = view->frame();
  out += view->className() + "[" + std::to_string(f.origin.x) + "," + std::to_string(f.origin.y) + "," +
         std::to_string(f.size.width) + "," + std::to_string(f.size.height) + "," + colorText(view->backgroundColor()) +
         (view->isHidden() ? ",h" : "") + "](";
  for (const auto& child : view->subviews()) describeTree(child, out);
  out += ")";
}
}  // namespace

struct DesktopWindowCallbacks {
  static gboolean drawRoot(GtkWidget*, cairo_t* cr, gpointer data) {
    static_cast<DesktopWindow*>(data)->drawModel(cr);
    return FALSE;  // the web view draws after
  }
  static gboolean drawPresented(GtkWidget*, cairo_t* cr, gpointer data) {
    static_cast<DesktopWindow*>(data)->drawPresented(cr);
    return FALSE;
  }
  static gboolean drawBand(GtkWidget*, cairo_t* cr, gpointer data) {
    static_cast<DesktopWindow*>(data)->drawStatusBand(cr);
    return FALSE;
  }
  static gboolean bandPressed(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<DesktopWindow*>(data)->statusBandTapped();
    return TRUE;
  }
  static gboolean tick(GtkWidget*, GdkFrameClock*, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    self->sync();
    auto waiters = std::move(self->waiters_);
    self->waiters_.clear();
    std::vector<std::function<void()>> due;
    for (auto& w : waiters) {
      if (--w.framesLeft <= 0) due.push_back(std::move(w.task));
      else self->waiters_.push_back(std::move(w));
    }
    for (auto& task : due) task();
    return G_SOURCE_CONTINUE;
  }
  static gboolean deleted(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    if (self->onClose_) self->onClose_();
    return TRUE;
  }
};

double fittingScale(double width, double height) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return 1;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  double fit = std::min((area.width - 40) / width, (area.height - 60) / height);
  // Whole or half steps keep probes on exact pixels.
  if (fit >= 1) return 1;
  return std::max(0.25, std::floor(fit * 4) / 4);
}

DesktopWindow::DesktopWindow(std::shared_ptr<WebKitPage> page, std::shared_ptr<WebHostViewController> root,
                             double scale)
    : page_(std::move(page)), root_(root), scale_(scale), w_(std::make_unique<Widgets>()) {
  auto screen = uikit::Screen::main().bounds().size;
  int width = static_cast<int>(std::lround(screen.width * scale_));
  int height = static_cast<int>(std::lround(screen.height * scale_));

  w_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w_->window), "Travine");
  gtk_window_set_resizable(GTK_WINDOW(w_->window), FALSE);
  gtk_widget_set_size_request(w_->window, width, height);
  g_signal_connect(w_->window, "delete-event", G_CALLBACK(DesktopWindowCallbacks::deleted), this);

  w_->overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(w_->window), w_->overlay);

  w_->root = gtk_fixed_new();
  gtk_widget_set_size_request(w_->root, width, height);
  gtk_widget_set_app_paintable(w_->root, TRUE);
  g_signal_connect(w_->root, "draw", G_CALLBACK(DesktopWindowCallbacks::drawRoot), this);
  gtk_container_add(GTK_CONTAINER(w_->overlay), w_->root);
  gtk_fixed_put(GTK_FIXED(w_->root), page_->widget(), 0, 0);

  w_->presented = gtk_drawing_area_new();
  gtk_widget_set_has_window(w_->presented, FALSE);
  g_signal_connect(w_->presented, "draw", G_CALLBACK(DesktopWindowCallbacks::drawPresented), this);
  gtk_overlay_add_overlay(GTK_OVERLAY(w_->overlay), w_->presented);
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(w_->overlay), w_->presented, TRUE);

  // Only the band's own strip takes input, so taps elsewhere reach the page.
  w_->band = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(w_->band), FALSE);
  gtk_widget_set_valign(w_->band, GTK_ALIGN_START);
  gtk_widget_set_size_request(w_->band, width,
                              static_cast<int>(std::lround(uikit::Device::profile().statusBarHeight * scale_)));
  gtk_widget_add_events(w_->band, GDK_BUTTON_PRESS_MASK);
  g_signal_connect(w_->band, "draw", G_CALLBACK(DesktopWindowCallbacks::drawBand), this);
  g_signal_connect(w_->band, "button-press-event", G_CALLBACK(DesktopWindowCallbacks::bandPressed), this);
  gtk_overlay_add_overlay(GTK_OVERLAY(w_->overlay), w_->band);

  w_->tick = gtk_widget_add_tick_callback(w_->window, DesktopWindowCallbacks::tick, this, nullptr);
  sync();
}

DesktopWindow::~DesktopWindow() {
  if (!w_->window) return;
  gtk_widget_remove_tick_callback(w_->window, w_->tick);
  g_signal_handlers_disconnect_by_data(w_->window, this);
  // The page's widget outlives the window: its owner destroys it.
  gtk_container_remove(GTK_CONTAINER(w_->root), page_->widget());
  gtk_widget_destroy(w_->window);
}

void DesktopWindow::show() { gtk_widget_show_all(w_->window); }

std::string DesktopWindow::modelSignature() const {
  auto root = root_.lock();
  if (!root) return "gone";
  std::string out;
  if (auto window = root->view()->window()) out += "W" + colorText(window->backgroundColor());
  describeTree(root->view(), out);
  out += "|sb" + std::to_string(root->statusBarVisible()) + std::to_string(static_cast<int>(root->statusBarStyle()));
  for (auto c = root->presentedViewController(); c; c = c->presentedViewController())
    out += "|p" + c->className() + std::to_string(static_cast<int>(c->modalPresentationStyle()));
  std::time_t now = std::time(nullptr);
  out += "|t" + std::to_string(now / 60);
  return out;
}

void DesktopWindow::sync() {
  auto root = root_.lock();
  if (!root) return;
  auto signature = modelSignature();
  if (signature == lastSignature_) return;
  lastSignature_ = signature;
  auto frame = webViewScreenFrame(root);
  auto web = root->webView();
  GtkWidget* view = page_->widget();
  int x = static_cast<int>(std::lround(frame.origin.x * scale_));
  int y = static_cast<int>(std::lround(frame.origin.y * scale_));
  int width = std::max(1, static_cast<int>(std::lround(frame.size.width * scale_)));
  int height = std::max(1, static_cast<int>(std::lround(frame.size.height * scale_)));
  gtk_fixed_move(GTK_FIXED(w_->root), view, x, y);
  gtk_widget_set_size_request(view, width, height);
  gtk_widget_set_visible(view, web && !web->isHidden());
  gtk_widget_set_visible(w_->band, root->statusBarVisible());
  gtk_widget_queue_draw(w_->window);
}

void DesktopWindow::afterSettled(std::function<void()> task) {
  sync();
  // The allocation happens on the next frame; two more for the web view's
  // content to be drawn at its new place.
  waiters_.push_back(Waiter{3, std::move(task)});
  gtk_widget_queue_draw(w_->window);
}

void DesktopWindow::drawModel(void* raw) {
  auto* cr = static_cast<cairo_t*>(raw);
  auto root = root_.lock();
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (!root) return;
  cairo_save(cr);
  cairo_scale(cr, scale_, scale_);
  // The key window's background shows wherever no view covers it (behind
  // the keyboard, say).
  if (auto window = root->view()->window(); window && window->backgroundColor()) {
    setColor(cr, *window->backgroundColor());
    cairo_paint(cr);
  }
  std::function<void(const std::shared_ptr<uikit::View>&)> draw = [&](const std::shared_ptr<uikit::View>& view) {
    if (view->isHidden()) return;
    // The web view is a real widget drawn over this layer.
    if (view == root->webView()) return;
    if (auto color = view->backgroundColor()) {
      auto f = view->convertToScreen(view->bounds());
      setColor(cr, *color);
      cairo_rectangle(cr, f.origin.x, f.origin.y, f.size.width, f.size.height);
      cairo_fill(cr);
    }
    for (const auto& child : view->subviews()) draw(child);
  };
  draw(root->view());
  cairo_restore(cr);
}

void DesktopWindow::drawPresented(void* raw) {
  auto* cr = static_cast<cairo_t*>(raw);
  auto root = root_.lock();
  if (!root) return;
  auto screen = uikit::Screen::main().bounds().size;
  double top = uikit::Device::profile().statusBarHeight;
  cairo_save(cr);
  cairo_scale(cr, scale_, scale_);
  int depth = 0;
  for (auto c = root->presentedViewController(); c; c = c->presentedViewController(), ++depth) {
    uikit::Rect r;
    bool popover = c->modalPresentationStyle() == uikit::ModalPresentationStyle::popover &&
                   uikit::Device::idiom() == uikit::UserInterfaceIdiom::pad;
    if (popover) {
      auto size = c->preferredContentSize();
      if (size.width <= 0 || size.height <= 0) size = {540, 620};
      r = {{(screen.width - size.width) / 2, (screen.height - size.height) / 2}, size};
    } else {
      double inset = top + 10 + depth * 10;
      r = {{0, inset}, {screen.width, screen.height - inset}};
    }
    // Dim what lies below, then the sheet with its bar.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    cairo_paint(cr);
    std::optional<uikit::Color> color;
    if (c->isViewLoaded()) color = c->view()->backgroundColor();
    if (color) setColor(cr, *color);
    else cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
    cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, r.size.height);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.85, 0.85, 0.88);
    cairo_rectangle(cr, r.origin.x, r.origin.y, r.size.width, 44);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 15);
    cairo_move_to(cr, r.origin.x + 16, r.origin.y + 28);
    cairo_show_text(cr, c->className().c_str());
  }
  cairo_restore(cr);
}

void DesktopWindow::drawStatusBand(void* raw) {
  auto* cr = static_cast<cairo_t*>(raw);
  auto root = root_.lock();
  if (!root || !root->statusBarVisible()) return;
  double width = uikit::Screen::main().bounds().size.width;
  double height = uikit::Device::profile().statusBarHeight;
  bool light = root->statusBarStyle() == StatusBarStyle::lightContent;
  cairo_save(cr);
  cairo_scale(cr, scale_, scale_);
  if (light) cairo_set_source_rgb(cr, 1, 1, 1);
  else cairo_set_source_rgb(cr, 0, 0, 0);
  char clock[16];
  std::time_t now = std::time(nullptr);
  std::strftime(clock, sizeof clock, "%H:%M", std::localtime(&now));
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 15);
  cairo_move_to(cr, 28, height / 2 + 6);
  cairo_show_text(cr, clock);
  // Battery: an outline with a solid charge and a cap.
  double bx = width - 52, by = height / 2 - 6;
  cairo_set_line_width(cr, 1.5);
  cairo_rectangle(cr, bx, by, 26, 12);
  cairo_stroke(cr);
  cairo_rectangle(cr, bx + 2.5, by + 2.5, 18, 7);
  cairo_fill(cr);
  cairo_rectangle(cr, bx + 27, by + 4, 2, 4);
  cairo_fill(cr);
  cairo_restore(cr);
}

void DesktopWindow::statusBandTapped() {
  if (auto root = root_.lock()) root->statusBarTapped();
}

std::vector<std::optional<Pixel>> DesktopWindow::probe(const std::vector<std::pair<double, double>>& points) {
  std::vector<std::optional<Pixel>> out(points.size());
  GdkWindow* window = gtk_widget_get_window(w_->window);
  if (!window) return out;
  int width = gdk_window_get_width(window), height = gdk_window_get_height(window);
  GdkPixbuf* pixbuf = gdk_pixbuf_get_from_window(window, 0, 0, width, height);
  if (!pixbuf) return out;
  int channels = gdk_pixbuf_get_n_channels(pixbuf), stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* pixels = gdk_pixbuf_read_pixels(pixbuf);
  for (size_t i = 0; i < points.size(); ++i) {
    int x = static_cast<int>(std::floor(points[i].first * scale_));
    int y = static_cast<int>(std::floor(points[i].second * scale_));
    if (x < 0 || y < 0 || x >= width || y >= height) continue;
    const guchar* p = pixels + y * stride + x * channels;
    out[i] = Pixel{p[0], p[1], p[2]};
  }
  g_object_unref(pixbuf);
  return out;
}

bool DesktopWindow::saveScreenshot(const std::string& path, std::string& error) {
  GdkWindow* window = gtk_widget_get_window(w_->window);
  if (!window) {
    error = "the window is not shown";
    return false;
  }
  GdkPixbuf* pixbuf =
      gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window), gdk_window_get_height(window));
  if (!pixbuf) {
    error = "the window could not be captured";
    return false;
  }
  GError* gerror = nullptr;
  bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &gerror, nullptr);
  if (!ok) {
    error = gerror ? gerror->message : "saving failed";
    if (gerror) g_error_free(gerror);
  }
  g_object_unref(pixbuf);
  return ok;
}
