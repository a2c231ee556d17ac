/*
 * Shows the model's view controllers in a GTK window: a fixed-size device screen scaled to fit the
 * monitor, or, for a window-kind device, a page filling a resizable window. On each frame a tick
 * callback collects haptics, runs sync() and then the tasks that waited for the layout to settle.
 * sync() reduces the model to a text signature and updates the widgets, page and sheets when it
 * differs from the last one, so code that disturbs the widgets behind the model's back clears
 * lastSignature_. GTK callbacks hold the window as a plain pointer, which is why the destructor
 * detaches them before it destroys anything.
 */
#include "host/desktop/desktop_window.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>
#ifdef GDK_WINDOWING_X11
#include <X11/Xatom.h>
#include <gdk/gdkx.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "host/desktop/desktop_keyboard.h"
#include "host/desktop/desktop_sheets.h"
#include "host/desktop/signal_connection.h"
#include "host/desktop/webkit_page.h"
#include "host/web_host_view_controller.h"
#include "platform/haptics/playback_log.h"
#include "platform/uikit/keyboard.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/view_controller.h"
#include "platform/uikit/window.h"

// Plain pointers into one widget tree: GTK holds the children through the window, so they are
// valid until the destructor destroys it. `root` stays null in the free (window-kind) mode, where
// the page sits directly in the overlay.
struct DesktopWindow::Widgets {
  GtkWidget* window = nullptr;
  GtkWidget* overlay = nullptr;
  GtkWidget* root = nullptr;       // GtkFixed: the model's views, then the web view
  GtkWidget* presented = nullptr;  // drawing over the web view
  GtkWidget* band = nullptr;       // the status-bar band, on top
  // The id of the tick callback; the destructor needs it to stop the frames.
  guint tick = 0;
  std::vector<SignalConnection> signals;  // all bound to the window object
};

namespace {
#ifdef GDK_WINDOWING_X11
// A CARDINAL property of an X window, absent when it is not set.
std::optional<unsigned long> cardinalProperty(Display* display, Window window, const char* name) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> out;
  // Xlib hands out format-32 data as an array of longs, even where a long has 64 bits, so the
  // value is read as an unsigned long. Type, format and count are checked first because the call
  // also succeeds when the property is missing or of another type.
  if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, 1, False, XA_CARDINAL, &type, &format,
                         &count, &after, &data) == Success &&
      type == XA_CARDINAL && format == 32 && count == 1)
    out = *reinterpret_cast<unsigned long*>(data);
  // The buffer belongs to the caller even when the checks above rejected its content.
  if (data) XFree(data);
  return out;
}
#endif

// The web view's bounds in screen points. Without a web view the rectangle is empty; sync() then
// still asks for a 1 by 1 widget and hides it.
uikit::Rect webViewScreenFrame(const std::shared_ptr<WebHostViewController>& root) {
  auto web = root->webView();
  if (!web) return {};
  return web->convertToScreen(web->bounds());
}

// A dash stands for a colour that is unset or has no components, so it differs from black, which
// has four numbers.
std::string colorText(const std::optional<uikit::Color>& color) {
  if (!color || !color->components()) return "-";
  const auto& c = *color->components();
  return std::to_string(c.red) + "," + std::to_string(c.green) + "," + std::to_string(c.blue) + "," +
         std::to_string(c.alpha);
}

// Writes the tree depth first. The brackets record the nesting: without them, a view moved from
// being a child to being a sibling could leave the text unchanged and the change would not be
// drawn.
void describeTree(const std::shared_ptr<uikit::View>& view, std::string& out) {
  auto f = view->frame();
  out += view->className() + "[" + std::to_string(f.origin.x) + "," + std::to_string(f.origin.y) + "," +
         std::to_string(f.size.width) + "," + std::to_string(f.size.height) + "," + colorText(view->backgroundColor()) +
         (view->isHidden() ? ",h" : "") + "](";
  for (const auto& child : view->subviews()) describeTree(child, out);
  out += ")";
}
}  // namespace

// Static functions with the signatures GTK expects. `data` is the DesktopWindow given when each
// was connected. The gboolean of an event handler decides whether GTK goes on: TRUE stops the
// event here, FALSE lets other handlers see it.
struct DesktopWindowCallbacks {
  static gboolean drawRoot(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    self->painter().paintModel(cr, self->root_.lock());
    return FALSE;  // the web view draws after
  }
  static gboolean drawPresented(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    const auto& sheets = self->sheets_;
    // Controllers with a sheet widget are named to the painter through the predicate. The null
    // check matters because this handler is connected in the constructor before the sheets are
    // made.
    self->painter().paintPresented(
        cr, self->root_.lock(), [&sheets](const uikit::ViewController* c) { return sheets && sheets->hasWidget(c); },
        self->hapticMarks_);
    return FALSE;
  }
  static gboolean drawBand(GtkWidget*, cairo_t* cr, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    self->painter().paintStatusBand(cr, self->root_.lock());
    return FALSE;
  }
  static gboolean bandPressed(GtkWidget*, GdkEventButton*, gpointer data) {
    static_cast<DesktopWindow*>(data)->statusBandTapped();
    return TRUE;
  }
  // TRUE tells the overlay to use the rectangle filled in here. For the band and the drawing area
  // the answer is FALSE, and GTK places them by their alignment as usual.
  static gboolean childPosition(GtkOverlay*, GtkWidget* child, GdkRectangle* out, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    return self->sheets_ && self->sheets_->childPosition(child, &out->x, &out->y, &out->width, &out->height);
  }
  static gboolean tick(GtkWidget*, GdkFrameClock*, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    // Haptics come before sync(): the signature holds the number of marks, so a new mark is drawn
    // in the same frame.
    self->collectHaptics();
    self->sync();
    // The list is moved out and the due tasks run after the loop, because a task may call
    // afterSettled() and add to waiters_; adding during the iteration would invalidate it. A
    // waiter queued with 3 between two frames goes 2, 1, 0 and runs on the third tick.
    auto waiters = std::move(self->waiters_);
    self->waiters_.clear();
    std::vector<std::function<void()>> due;
    for (auto& w : waiters) {
      if (--w.framesLeft <= 0)
        due.push_back(std::move(w.task));
      else
        self->waiters_.push_back(std::move(w));
    }
    for (auto& task : due) task();
    return G_SOURCE_CONTINUE;
  }
  static gboolean windowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    // Iconified and withdrawn both count as not visible; being on another workspace is tracked
    // apart, in elsewhere_.
    self->visible_ = !(event->new_window_state & (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN));
    self->reportWindowState();
    return FALSE;
  }
  static gboolean focusIn(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    // Focus moves caused by the window's own resizing are dropped while relayingOut_ is set, see
    // layoutForScreen().
    if (self->relayingOut_) return FALSE;
    self->focused_ = self->sawFocus_ = true;
    self->reportWindowState();
    return FALSE;
  }
  static gboolean focusOut(GtkWidget*, GdkEventFocus*, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    // Without a window manager the window may never hold the focus: only a
    // focus it had can be lost.
    if (!self->sawFocus_ || self->relayingOut_) return FALSE;
    self->focused_ = false;
    self->reportWindowState();
    return FALSE;
  }
  static gboolean keyPress(GtkWidget*, GdkEventKey* event, gpointer data) {
    return static_cast<DesktopWindow*>(data)->keyPressed(event->keyval, event->state);
  }
  static void allocated(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    static_cast<DesktopWindow*>(data)->allocated(allocation->width, allocation->height);
  }
  static gboolean propertyChanged(GtkWidget*, GdkEventProperty* event, gpointer data) {
    // The window manager rewrites this property when the window is moved to another workspace.
    if (event->atom == gdk_atom_intern_static_string("_NET_WM_DESKTOP"))
      static_cast<DesktopWindow*>(data)->checkWorkspace();
    return FALSE;
  }
#ifdef GDK_WINDOWING_X11
  // Sees raw X events before GDK translates them. It only watches for a workspace switch and
  // returns CONTINUE, so GDK still handles the event.
  static GdkFilterReturn rootPropertyChanged(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* event = static_cast<XEvent*>(raw);
    if (event->type == PropertyNotify &&
        event->xproperty.atom == XInternAtom(event->xproperty.display, "_NET_CURRENT_DESKTOP", False))
      static_cast<DesktopWindow*>(data)->checkWorkspace();
    return GDK_FILTER_CONTINUE;
  }
#endif
  // Runs once the window has its X window, the earliest moment its properties can be read. On
  // displays other than X11 no workspace is tracked and elsewhere_ keeps its value.
  static void realized(GtkWidget* widget, gpointer data) {
#ifdef GDK_WINDOWING_X11
    GdkDisplay* display = gtk_widget_get_display(widget);
    if (!GDK_IS_X11_DISPLAY(display)) return;
    // The current workspace is a property of the root window.
    GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(widget));
    // The new bit is added to the events already selected; setting it alone would cut off events
    // that GDK itself wants from the root window.
    gdk_window_set_events(root, static_cast<GdkEventMask>(gdk_window_get_events(root) | GDK_PROPERTY_CHANGE_MASK));
    gdk_window_add_filter(root, DesktopWindowCallbacks::rootPropertyChanged, data);
    // The filter reports changes only, so the state at the start is read here.
    static_cast<DesktopWindow*>(data)->checkWorkspace();
#else
    (void)widget;
    (void)data;
#endif
  }
  static gboolean deleted(GtkWidget*, GdkEvent*, gpointer data) {
    auto* self = static_cast<DesktopWindow*>(data);
    // TRUE below keeps GTK from destroying the window by default. Closing is left to the onClose_
    // handler; without one the request has no effect.
    if (self->onClose_) self->onClose_();
    return TRUE;
  }
};

// Compares the window's workspace with the current one. If either property is missing, as without
// a window manager that sets them, the window counts as being here. A window on 2 while 0 is
// current is elsewhere.
void DesktopWindow::checkWorkspace() {
  bool elsewhere = false;
#ifdef GDK_WINDOWING_X11
  GdkWindow* window = gtk_widget_get_window(w_->window);
  if (window && GDK_IS_X11_WINDOW(window)) {
    Display* display = GDK_WINDOW_XDISPLAY(window);
    auto current = cardinalProperty(display, GDK_WINDOW_XID(gdk_screen_get_root_window(gdk_window_get_screen(window))),
                                    "_NET_CURRENT_DESKTOP");
    auto own = cardinalProperty(display, GDK_WINDOW_XID(window), "_NET_WM_DESKTOP");
    // 0xFFFFFFFF: on every workspace.
    elsewhere = current && own && *own != 0xFFFFFFFFul && *own != *current;
  }
#endif
  // Both property watchers may fire for one move, so the owner hears of it only when the answer
  // changes.
  if (elsewhere == elsewhere_) return;
  elsewhere_ = elsewhere;
  reportWindowState();
}

// Picks 1, 0.75, 0.5 or 0.25, leaving 40 and 60 pixels free around the window. Of the steps that
// fit, the largest giving whole pixel sizes wins: 390 by 844 in an area of 1366 by 768 allows
// 0.838, but 0.75 makes 292.5 wide, so 0.5 (195 by 422) is taken. If no step gives whole sizes,
// the largest that fits is used.
double fittingScaleIn(double width, double height, double areaWidth, double areaHeight) {
  double fit = std::min((areaWidth - 40) / width, (areaHeight - 60) / height);
  if (fit >= 1) return 1;
  auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-9; };
  double fitting = 0;
  for (double s : {0.75, 0.5, 0.25}) {
    if (s > fit) continue;
    if (!fitting) fitting = s;
    if (whole(width * s) && whole(height * s)) return s;
  }
  // Nothing fitted when `fitting` is still 0; the smallest step is then used although the window
  // is larger than the area.
  return fitting ? fitting : 0.25;
}

namespace {
// Falls back from the primary monitor to the first one. On false, `area` is left as the caller set
// it, which layoutForScreen() relies on for its default size.
bool workArea(GdkRectangle& area) {
  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* monitor = display ? gdk_display_get_primary_monitor(display) : nullptr;
  if (!monitor && display) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return false;
  gdk_monitor_get_workarea(monitor, &area);
  return true;
}
}  // namespace

double fittingScale(double width, double height) {
  GdkRectangle area;
  if (!workArea(area)) return 1;
  return fittingScaleIn(width, height, area.width, area.height);
}

DesktopWindow::DesktopWindow(std::shared_ptr<WebKitPage> page, std::shared_ptr<WebHostViewController> root)
    : page_(std::move(page)), root_(root), w_(std::make_unique<Widgets>()) {
  // Decides the widget tree for the whole life of the window: the destructor uses it again to find
  // the page's parent.
  free_ = uikit::Device::profile().kind == uikit::DeviceKind::window;
  w_->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(w_->window), title_.c_str());
  w_->signals.emplace_back(w_->window, "delete-event", G_CALLBACK(DesktopWindowCallbacks::deleted), this);
  w_->signals.emplace_back(w_->window, "window-state-event", G_CALLBACK(DesktopWindowCallbacks::windowState), this);
  w_->signals.emplace_back(w_->window, "focus-in-event", G_CALLBACK(DesktopWindowCallbacks::focusIn), this);
  w_->signals.emplace_back(w_->window, "focus-out-event", G_CALLBACK(DesktopWindowCallbacks::focusOut), this);
  w_->signals.emplace_back(w_->window, "key-press-event", G_CALLBACK(DesktopWindowCallbacks::keyPress), this);
  w_->signals.emplace_back(w_->window, "property-notify-event", G_CALLBACK(DesktopWindowCallbacks::propertyChanged),
                           this);
  w_->signals.emplace_back(w_->window, "realize", G_CALLBACK(DesktopWindowCallbacks::realized), this);

  w_->overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(w_->window), w_->overlay);

  if (free_) {
    // The page fills the window and the scene follows the window's size.
    gtk_container_add(GTK_CONTAINER(w_->overlay), page_->widget());
    w_->signals.emplace_back(w_->overlay, "size-allocate", G_CALLBACK(DesktopWindowCallbacks::allocated), this);
  } else {
    w_->root = gtk_fixed_new();
    gtk_widget_set_app_paintable(w_->root, TRUE);
    w_->signals.emplace_back(w_->root, "draw", G_CALLBACK(DesktopWindowCallbacks::drawRoot), this);
    gtk_container_add(GTK_CONTAINER(w_->overlay), w_->root);
    gtk_fixed_put(GTK_FIXED(w_->root), page_->widget(), 0, 0);
  }

  w_->presented = gtk_drawing_area_new();
  gtk_widget_set_has_window(w_->presented, FALSE);
  w_->signals.emplace_back(w_->presented, "draw", G_CALLBACK(DesktopWindowCallbacks::drawPresented), this);
  gtk_overlay_add_overlay(GTK_OVERLAY(w_->overlay), w_->presented);
  // The drawing area covers the whole window, so without the pass-through it would take the clicks
  // meant for the page.
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(w_->overlay), w_->presented, TRUE);

  // Only the band's own strip takes input, so taps elsewhere reach the page.
  w_->band = gtk_event_box_new();
  // An event box without a visible window still receives clicks, but paints no background over
  // what lies below it.
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(w_->band), FALSE);
  // Aligned to the top, so the band keeps its requested height instead of being stretched over the
  // page.
  gtk_widget_set_valign(w_->band, GTK_ALIGN_START);
  gtk_widget_add_events(w_->band, GDK_BUTTON_PRESS_MASK);
  w_->signals.emplace_back(w_->band, "draw", G_CALLBACK(DesktopWindowCallbacks::drawBand), this);
  w_->signals.emplace_back(w_->band, "button-press-event", G_CALLBACK(DesktopWindowCallbacks::bandPressed), this);
  gtk_overlay_add_overlay(GTK_OVERLAY(w_->overlay), w_->band);

  // Sheets with widgets of their own lie above the band and the drawing.
  sheets_ = std::make_unique<DesktopSheets>(w_->overlay, scale_);
  w_->signals.emplace_back(w_->overlay, "get-child-position", G_CALLBACK(DesktopWindowCallbacks::childPosition), this);
  // What was played before this window existed is neither printed nor marked.
  hapticsSeen_ = haptics::PlaybackLog::shared().entries().size();

  // Sets scale_ and the sizes before the first sync() uses them to place the page.
  layoutForScreen();
  w_->tick = gtk_widget_add_tick_callback(w_->window, DesktopWindowCallbacks::tick, this, nullptr);
  sync();
}

void DesktopWindow::setSheetPolicy(std::optional<SheetPolicy> policy) {
  if (sheets_) sheets_->setPolicy(policy);
}

// Recomputes the scale and every size that depends on it. Called by the constructor, and by sync()
// when the device has turned. screen_ is set first, because afterSettled() below calls sync()
// again, which compares the device's size with it.
void DesktopWindow::layoutForScreen() {
  screen_ = uikit::Screen::main().bounds().size;
  if (free_) {
    // The window's own size is the screen; only the first one is asked for.
    scale_ = 1;
    if (!gtk_widget_get_realized(w_->window)) {
      GdkRectangle area{0, 0, 1280, 1024};
      // The result can be ignored: without a monitor the 1280 by 1024 above stays, and the window
      // opens at 1240 by 964 at most.
      workArea(area);
      int width = static_cast<int>(std::min(screen_.width, area.width - 40.0));
      int height = static_cast<int>(std::min(screen_.height, area.height - 60.0));
      gtk_window_set_default_size(GTK_WINDOW(w_->window), std::max(1, width), std::max(1, height));
    }
    // Zero height leaves no strip at the top that could take clicks from the page.
    gtk_widget_set_size_request(w_->band, -1, 0);
  } else {
    scale_ = fittingScale(screen_.width, screen_.height);
    int width = static_cast<int>(std::lround(screen_.width * scale_));
    int height = static_cast<int>(std::lround(screen_.height * scale_));
    // A fixed size by hints rather than by making it non-resizable: such a
    // window takes its content's natural size, and web views ask for more.
    gtk_window_set_default_size(GTK_WINDOW(w_->window), width, height);
    // Equal minimum and maximum sizes keep the user from resizing the window. They must be set
    // anew at each turn, or the old limits would block the resize below.
    GdkGeometry hints{};
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    gtk_window_set_geometry_hints(GTK_WINDOW(w_->window), nullptr, &hints,
                                  static_cast<GdkWindowHints>(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
    gtk_window_resize(GTK_WINDOW(w_->window), width, height);
    gtk_widget_set_size_request(w_->root, width, height);
    gtk_widget_set_size_request(w_->band, width,
                                static_cast<int>(std::lround(uikit::Device::profile().statusBarHeight * scale_)));
  }
  if (gtk_widget_get_realized(w_->window)) {
    // Resizing a shown window may make the X server move the focus to it
    // and back (without a window manager); that is no change of the user's.
    relayingOut_ = true;
    // Cleared three ticks later, when the resize should have passed through the X server and its
    // focus events have been ignored.
    afterSettled([this] { relayingOut_ = false; });
  }
  // The page lays out in points: one CSS pixel is one point of the device.
  webkit_web_view_set_zoom_level(page_->webView(), scale_);
  sheets_->setScale(scale_);
  applyTitle();
  // The signature does not contain the scale, and the sync() inside afterSettled() may already
  // have stored a new signature while the zoom and the sheets had the old scale. Clearing it makes
  // the next sync() place everything again.
  lastSignature_.clear();
}

// Adds the scale when it is not 1, so at 0.5 the title ends in 50%. title_ keeps the plain text,
// which lets the suffix be rebuilt after each change of scale.
void DesktopWindow::applyTitle() {
  std::string title = title_;
  if (scale_ != 1) title += " \u2014 " + std::to_string(static_cast<int>(std::lround(scale_ * 100))) + "%";
  gtk_window_set_title(GTK_WINDOW(w_->window), title.c_str());
}

// Returns what the window shows, with the scale suffix, rather than title_.
std::string DesktopWindow::title() const {
  const char* title = gtk_window_get_title(GTK_WINDOW(w_->window));
  return title ? title : "";
}

// Ignored for a device screen, whose size follows the device. GTK requires sizes above zero, hence
// the lower limit of 1. The new size comes back through allocated().
void DesktopWindow::resize(int width, int height) {
  if (free_) gtk_window_resize(GTK_WINDOW(w_->window), std::max(1, width), std::max(1, height));
}

void DesktopWindow::allocated(int width, int height) {
  // GTK gives a widget that has not been laid out a size of 1 by 1; passing that on would shrink
  // the scene for a moment.
  if (!free_ || width <= 1 || height <= 1) return;
  uikit::Size size{static_cast<double>(width), static_cast<double>(height)};
  if (size == screen_) return;
  // Stored before the handler runs, so an allocation of the same size during the call returns
  // above.
  screen_ = size;
  if (onResized_) onResized_(size);
}

bool DesktopWindow::keyPressed(unsigned keyval, unsigned state) {
  bool ctrlShift = (state & GDK_CONTROL_MASK) && (state & GDK_SHIFT_MASK);
  // Both key values are tested because Shift gives the capital letter, but with Caps Lock on it
  // gives the small one. Without a rotate handler the key goes on to the page.
  if (ctrlShift && (keyval == GDK_KEY_O || keyval == GDK_KEY_o) && onRotateKey_) {
    onRotateKey_();
    return true;
  }
  return false;
}

// Sends a made-up key press through the window's normal handling, so keyPressed() sees it first
// and otherwise the focused widget gets it. Returns whether anything handled it; false also before
// the window is realized.
bool DesktopWindow::sendKey(unsigned keyval, bool control, bool shift) {
  GdkWindow* target = gtk_widget_get_window(w_->window);
  if (!target) return false;
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free() drops a reference to the window, so the event must hold one of its own.
  event->key.window = GDK_WINDOW(g_object_ref(target));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = keyval;
  event->key.state = (control ? GDK_CONTROL_MASK : 0) | (shift ? GDK_SHIFT_MASK : 0);
  // GTK expects a key event to carry its device and complains about one without.
  if (GdkSeat* seat = gdk_display_get_default_seat(gdk_window_get_display(target)))
    gdk_event_set_device(event, gdk_seat_get_keyboard(seat));
  bool handled = gtk_widget_event(w_->window, event);
  gdk_event_free(event);
  return handled;
}

// The order matters: first the tick and the root window's filter, which point at this object, then
// the signals, then the sheets while their overlay still exists, then the page, and the window
// last.
DesktopWindow::~DesktopWindow() {
  if (!w_->window) return;
  gtk_widget_remove_tick_callback(w_->window, w_->tick);
#ifdef GDK_WINDOWING_X11
  // GDK finds the filter by function and data together, so both must match what realized() passed.
  if (GDK_IS_X11_DISPLAY(gtk_widget_get_display(w_->window)))
    gdk_window_remove_filter(gdk_screen_get_root_window(gtk_widget_get_screen(w_->window)),
                             DesktopWindowCallbacks::rootPropertyChanged, this);
#endif
  // Before any widget goes: a destroy may still emit (focus, allocation).
  w_->signals.clear();
  sheets_.reset();
  // The page's widget outlives the window: its owner destroys it.
  gtk_container_remove(GTK_CONTAINER(free_ ? w_->overlay : w_->root), page_->widget());
  gtk_widget_destroy(w_->window);
}

void DesktopWindow::show() {
  if (free_) {
    // The scene takes the size the window opens at before the page loads.
    int width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(w_->window), &width, &height);
    // Uses the same path as a real allocation, so the later one of equal size is not reported
    // twice.
    allocated(width, height);
  }
  gtk_widget_show_all(w_->window);
  // Showing everything showed the band too; the model says whether it is.
  lastSignature_.clear();
  sync();
}

void DesktopWindow::setVisible(bool visible) { gtk_widget_set_visible(w_->window, visible); }

void DesktopWindow::setTitle(const std::string& title) {
  title_ = title;
  applyTitle();
}

void DesktopWindow::present() { gtk_window_present(GTK_WINDOW(w_->window)); }

// The file goes first; if it cannot be read, the reason is printed and the theme's icon is tried.
// A name the theme does not have leaves the icon as it was.
void DesktopWindow::setIcon(const std::string& file, const std::string& themeName) {
  if (!file.empty()) {
    GError* error = nullptr;
    if (gtk_window_set_icon_from_file(GTK_WINDOW(w_->window), file.c_str(), &error)) return;
    std::fprintf(stderr, "hybrid-app: the icon %s cannot be read: %s\n", file.c_str(), error ? error->message : "?");
    if (error) g_error_free(error);
  }
  if (!themeName.empty() && gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), themeName.c_str()))
    gtk_window_set_icon_name(GTK_WINDOW(w_->window), themeName.c_str());
}

// Visible means neither minimised nor withdrawn and also not on another workspace. Focus events
// call this without comparing, so the handler can get the same values twice.
void DesktopWindow::reportWindowState() {
  if (onWindowState_) onWindowState_(visible_ && !elsewhere_, focused_);
}

// Describes what the window draws and lays out. Anything sync() or the painter newly depends on
// must be added here, or a change of it will not show until something else changes.
std::string DesktopWindow::modelSignature() const {
  auto root = root_.lock();
  if (!root) return "gone";
  std::string out;
  if (auto window = root->view()->window()) out += "W" + colorText(window->backgroundColor());
  describeTree(root->view(), out);
  out += "|sb" + std::to_string(root->statusBarVisible()) + std::to_string(static_cast<int>(root->statusBarStyle()));
  out += "|d" + std::to_string(DevicePainter::darkAppearance());
  if (auto web = root->webView()) {
    auto i = web->safeAreaInsets();
    out += "|i" + std::to_string(i.top) + "," + std::to_string(i.left) + "," + std::to_string(i.bottom) + "," +
           std::to_string(i.right);
  }
  // The address tells two controllers of the same class and style apart, as when one share sheet
  // directly replaces another.
  for (auto c = root->presentedViewController(); c; c = c->presentedViewController())
    out += "|p" + c->className() + std::to_string(static_cast<int>(c->modalPresentationStyle())) + "@" +
           std::to_string(reinterpret_cast<uintptr_t>(c.get()));
  if (uikit::Keyboard::isVisible()) {
    auto k = uikit::Keyboard::frame();
    auto web = root->webView();
    out += "|k" + std::to_string(k.minY()) + "," + std::to_string(k.height());
    if (web) {
      out += web->inputAccessoryView() ? "a" : "-";
      out += std::to_string(static_cast<int>(web->keyboardAppearance()));
    }
  }
  out += "|h" + std::to_string(hapticMarks_.size());
  std::time_t now = std::time(nullptr);
  // Changes once a minute, which forces a redraw even when the model stands still.
  out += "|t" + std::to_string(now / 60);
  return out;
}

// Brings the widgets, page and sheets in line with the model. Called on every tick and directly
// where the result is needed at once, so it has to be cheap when nothing changed and must stand
// being called from within itself.
void DesktopWindow::sync() {
  auto root = root_.lock();
  if (!root) return;
  const auto& profile = uikit::Device::profile();
  if (!free_ && profile.screenSize != screen_) {
    // The device turned: the window takes the new screen first.
    layoutForScreen();
    // Called after the new layout, so the handler finds the window's scale and size already
    // changed.
    if (onScreenChanged_) onScreenChanged_();
  }
  auto signature = modelSignature();
  if (signature == lastSignature_) return;
  // Stored before the work below: revealFocusSoon() calls sync() again through afterSettled(), and
  // that inner call must return here instead of starting over.
  lastSignature_ = signature;
  auto frame = webViewScreenFrame(root);
  auto web = root->webView();
  GtkWidget* view = page_->widget();
  if (!free_) {
    // Points become pixels: an origin of 47 at scale 0.75 is 35.25 and is placed at 35. Sizes are
    // kept at 1 or more, even for a collapsed web view.
    int x = static_cast<int>(std::lround(frame.origin.x * scale_));
    int y = static_cast<int>(std::lround(frame.origin.y * scale_));
    int width = std::max(1, static_cast<int>(std::lround(frame.size.width * scale_)));
    int height = std::max(1, static_cast<int>(std::lround(frame.size.height * scale_)));
    gtk_fixed_move(GTK_FIXED(w_->root), view, x, y);
    gtk_widget_set_size_request(view, width, height);
  }
  gtk_widget_set_visible(view, web && !web->isHidden());
  gtk_widget_set_visible(w_->band, root->statusBarVisible() && profile.hasStatusBar());
  auto screen = uikit::Screen::main().bounds().size;
  page_->setScreen(screen.width, screen.height, profile.orientation == uikit::Orientation::landscape ? 90 : 0);
  if (web) {
    auto insets = web->safeAreaInsets();
    // These arguments run clockwise from the top, as in CSS, unlike the order used in the
    // signature.
    page_->setSafeArea(insets.top, insets.right, insets.bottom, insets.left);
  }
  // While the keyboard is up, each move of it or of the web view may have
  // covered the focused field.
  std::string reveal;
  if (uikit::Keyboard::isVisible()) {
    auto k = uikit::Keyboard::frame();
    reveal = std::to_string(k.minY()) + "," + std::to_string(frame.minY()) + "," + std::to_string(frame.height());
  }
  // The key is empty while the keyboard is hidden, so showing it again at the same place reveals
  // the field again. It is stored before the call for the same reason as the signature.
  if (reveal != revealKey_) {
    revealKey_ = reveal;
    if (!reveal.empty()) revealFocusSoon();
  }
  sheets_->sync(root);
  gtk_widget_queue_draw(w_->window);
}

void DesktopWindow::revealFocusSoon() {
  // By the time the task runs the controller may be gone or the keyboard hidden, so both are
  // looked up again. Capturing `this` holds because tasks run only from the tick, which the
  // destructor removes.
  afterSettled([this] {
    auto root = root_.lock();
    if (!root || !uikit::Keyboard::isVisible()) return;
    auto frame = webViewScreenFrame(root);
    // What of the web view lies above the keyboard, in the page's pixels
    // (points, with the zoom).
    double bottom = std::max(0.0, std::min(frame.height(), uikit::Keyboard::frame().minY() - frame.minY()));
    page_->evaluate(revealFocusScript(bottom), nullptr);
  });
}

bool DesktopWindow::pressSheetButton(const std::string& label) {
  // A sheet presented since the last frame gets its widget here, before the label is looked for.
  sync();
  // The sheets follow the chain even when nothing else changed.
  sheets_->sync(root_.lock());
  return sheets_->press(label);
}

// Turns new entries of the playback log into lines on stdout and into marks for drawPresented(),
// after dropping the marks whose time is over. Times are monotonic microseconds, so a change of
// the system clock does not affect them.
void DesktopWindow::collectHaptics() {
  int64_t now = g_get_monotonic_time();
  std::erase_if(hapticMarks_, [now](const HapticMark& m) { return m.until <= now; });
  auto entries = haptics::PlaybackLog::shared().entries();
  // A log shorter than what was seen has been emptied. Counting restarts at 0: with 5 seen and 2
  // entries now, both are new.
  if (entries.size() < hapticsSeen_) hapticsSeen_ = 0;
  for (size_t i = hapticsSeen_; i < entries.size(); ++i) {
    const auto& p = entries[i];
    std::string text = haptics::playedKindName(p.kind);
    if (p.kind == haptics::PlayedKind::impact && p.style) {
      static const char* const styles[] = {"light", "medium", "heavy"};
      // A style outside the three names adds nothing, and the line shows the kind alone.
      text += *p.style >= 0 && *p.style < 3 ? std::string(" ") + styles[*p.style] : "";
    } else if (p.kind == haptics::PlayedKind::notification && p.style) {
      static const char* const types[] = {"success", "warning", "error"};
      text += *p.style >= 0 && *p.style < 3 ? std::string(" ") + types[*p.style] : "";
    } else if (p.duration) {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, " %.2f s", *p.duration);
      text += seconds;
    } else if (p.soundId) {
      text += " " + std::to_string(*p.soundId);
    }
    std::printf("haptic: %s\n", text.c_str());
    // Flushed per line, so a program reading the output through a pipe gets it at once.
    std::fflush(stdout);
    // Shown a little longer than a vibration lasts, and at least 0.6 s.
    int64_t shown = static_cast<int64_t>(std::max(0.6, p.duration.value_or(0)) * 1e6);
    hapticMarks_.push_back({text, now + shown});
  }
  hapticsSeen_ = entries.size();
}

// Runs `task` from a later tick, once the model's present state has been applied and drawn. It
// calls sync() at once, so callers inside sync() must have stored their state first.
void DesktopWindow::afterSettled(std::function<void()> task) {
  sync();
  // The allocation happens on the next frame; two more for the web view's
  // content to be drawn at its new place.
  waiters_.push_back(Waiter{3, std::move(task)});
  gtk_widget_queue_draw(w_->window);
}

void DesktopWindow::statusBandTapped() {
  // The controller is held weakly: a click after it is gone does nothing.
  if (auto root = root_.lock()) root->statusBarTapped();
}

// Reads the window's colours at positions given in device points. The result has one entry for
// each point, in the same order; an entry stays empty when its point lies outside the window or
// nothing could be captured.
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
    // Rounds down to the pixel containing the point: (101, 40) at scale 0.5 reads pixel (50, 20).
    int x = static_cast<int>(std::floor(points[i].first * scale_));
    int y = static_cast<int>(std::floor(points[i].second * scale_));
    if (x < 0 || y < 0 || x >= width || y >= height) continue;
    // Rows may be padded and pixels may carry an alpha byte, so the step sizes come from the
    // pixbuf rather than from the width and 3.
    const guchar* p = pixels + y * stride + x * channels;
    out[i] = Pixel{p[0], p[1], p[2]};
  }
  g_object_unref(pixbuf);
  return out;
}

// Writes the window as a PNG at its scaled pixel size. `error` is set only when false is returned.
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
    // The message is copied before the GError that owns it is freed.
    error = gerror ? gerror->message : "saving failed";
    if (gerror) g_error_free(gerror);
  }
  g_object_unref(pixbuf);
  return ok;
}
