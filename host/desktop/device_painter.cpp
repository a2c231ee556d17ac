/*
 * Draws the simulated device in layers, working in screen points and letting cairo's scale turn
 * them into pixels. Screen size, device profile, appearance and keyboard state are read from the
 * uikit globals at each paint, so a painter holds only its scale and the window-device flag.
 * `paintModel` walks the view tree from the root, and `paintStatusBand` draws the bar by itself.
 * `paintPresented` follows the chain of presented controllers and then calls the keyboard, home
 * indicator and haptic painters, so those end up above the cards. Each painter restores the
 * context it was given.
 */
#include "host/desktop/device_painter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>

#include "host/web_host_view_controller.h"
#include "platform/uikit/activity_view_controller.h"
#include "platform/uikit/keyboard.h"
#include "platform/uikit/screen.h"
#include "platform/uikit/window.h"

namespace {
// A colour without components is drawn as opaque mid-grey, so the area still shows.
void setColor(cairo_t* cr, const uikit::Color& color) {
  const auto& c = color.components();
  if (!c) return cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 1);
  cairo_set_source_rgba(cr, c->red, c->green, c->blue, c->alpha);
}
}  // namespace

uikit::Rect presentedRect(const uikit::ViewController& controller, int depth) {
  auto screen = uikit::Screen::main().bounds().size;
  bool pad = uikit::Device::idiom() == uikit::UserInterfaceIdiom::pad;
  if (pad && controller.modalPresentationStyle() == uikit::ModalPresentationStyle::popover) {
    auto size = controller.preferredContentSize();
    // One missing dimension is enough to drop the whole preferred size: 300 x 0 becomes 540 x 620,
    // not 300 x 620.
    if (size.width <= 0 || size.height <= 0)
      size = dynamic_cast<const uikit::ActivityViewController*>(&controller) ? uikit::Size{360, 380}
                                                                             : uikit::Size{540, 620};
    return {{(screen.width - size.width) / 2, (screen.height - size.height) / 2}, size};
  }
  if (dynamic_cast<const uikit::ActivityViewController*>(&controller)) {
    // On a screen shorter than 380 points the sheet shrinks to the screen, which keeps its top
    // edge from going negative.
    double height = std::min(380.0, screen.height);
    return {{0, screen.height - height}, {screen.width, height}};
  }
  // Each level starts 10 points lower, so the top edge of the card beneath stays in sight. With a
  // 20-point status bar the first sheet starts at 30 and the second at 40, and both reach the
  // bottom of the screen.
  double inset = uikit::Device::profile().statusBarHeight + 10 + depth * 10;
  return {{0, inset}, {screen.width, screen.height - inset}};
}

std::string statusBarClock(const char* fixed, std::time_t now) {
  if (fixed) {
    std::string_view t = fixed;
    auto digit = [&](size_t i) { return t[i] >= '0' && t[i] <= '9'; };
    size_t colon = t.find(':');
    // The order of the tests matters: the colon's place and the exact length are settled before
    // any character is indexed, so an empty text or one without a colon stops early. "7:05" has
    // its colon at 1 and length 4, and passes; "12:0" is one character short.
    bool shaped = (colon == 1 || colon == 2) && t.size() == colon + 3 && digit(0) && digit(colon - 1) &&
                  digit(colon + 1) && digit(colon + 2);
    // `stoi` gets one or two digits here, so it cannot throw. The tens digit alone bounds the
    // minutes: "12:60" fails on its '6', while "24:00" fails on the hour.
    if (shaped && std::stoi(std::string(t.substr(0, colon))) < 24 && t[colon + 1] < '6') return std::string(t);
  }
  char clock[16];
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(clock, sizeof clock, "%H:%M", &local);
  return clock;
}

bool DevicePainter::darkAppearance() { return uikit::Device::interfaceStyle() == uikit::UserInterfaceStyle::dark; }

void DevicePainter::paintModel(cairo_t* cr, const std::shared_ptr<WebHostViewController>& root) const {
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
  // A `std::function` because the lambda calls itself. Parents are filled before their subviews,
  // so children cover them, and returning early skips the whole subtree of a hidden view or of the
  // web view.
  std::function<void(const std::shared_ptr<uikit::View>&)> draw = [&](const std::shared_ptr<uikit::View>& view) {
    if (view->isHidden()) return;
    // The web view is a real widget drawn over this layer.
    if (view == root->webView()) return;
    if (auto color = view->backgroundColor()) {
      // The frame is already in screen coordinates, so the recursion needs no translation per
      // level.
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

void DevicePainter::paintPresented(cairo_t* cr, const std::shared_ptr<WebHostViewController>& root,
                                   const std::function<bool(const uikit::ViewController*)>& hasWidget,
                                   const std::vector<HapticMark>& marks) const {
  if (!root) return;
  cairo_save(cr);
  cairo_scale(cr, scale_, scale_);
  int depth = 0;
  // `depth` advances in the loop header, so a controller skipped by `continue` still counts and
  // the cards above it keep their offset.
  for (auto c = root->presentedViewController(); c; c = c->presentedViewController(), ++depth) {
    auto r = presentedRect(*c, depth);
    // Dim what lies below; sheets with widgets draw themselves above this.
    cairo_set_source_rgba(cr, 0, 0, 0, 0.25);
    // The dim covers the whole surface once per controller and adds up: under two of them the
    // model keeps 0.75 * 0.75, about 56%, of its brightness.
    cairo_paint(cr);
    // An empty `hasWidget` means no controller has a widget; calling it untested would throw.
    if (hasWidget && hasWidget(c.get())) continue;
    std::optional<uikit::Color> color;
    if (c->isViewLoaded()) color = c->view()->backgroundColor();
    if (color)
      setColor(cr, *color);
    else
      cairo_set_source_rgb(cr, 0.97, 0.97, 0.97);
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
  // The scale must be undone before the helpers run, as each applies it again: at 0.5 they would
  // otherwise draw at 0.25.
  cairo_restore(cr);
  paintKeyboard(cr, root);
  paintHomeIndicator(cr);
  paintHapticMarks(cr, marks);
}

void DevicePainter::paintHomeIndicator(cairo_t* cr) const {
  // Devices without a home button keep a band at the bottom of the screen
  // (the bottom safe-area inset) with the indicator bar in it.
  const auto& profile = uikit::Device::profile();
  if (windowDevice_ || profile.safeAreaInsets.bottom <= 0 || uikit::Keyboard::isVisible()) return;
  auto screen = uikit::Screen::main().bounds().size;
  // A third of the screen caps the bar on narrow devices: 390 points wide gives 130, while 430
  // gives the full 134.
  double barWidth = std::min(134.0, screen.width / 3), barHeight = 5;
  double x = (screen.width - barWidth) / 2, y = screen.height - 8 - barHeight;
  cairo_save(cr);
  cairo_scale(cr, scale_, scale_);
  // Dark on a light appearance, light on a dark one.
  if (darkAppearance())
    cairo_set_source_rgba(cr, 0.95, 0.95, 0.95, 0.85);
  else
    cairo_set_source_rgba(cr, 0.1, 0.1, 0.1, 0.85);
  double r = barHeight / 2;
  // Starts afresh, since `cairo_arc` would otherwise draw a line from a current point left by
  // earlier text.
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + barWidth - r, y + r, r, -M_PI / 2, M_PI / 2);
  cairo_arc(cr, x + r, y + r, r, M_PI / 2, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_fill(cr);
  cairo_restore(cr);
}

void DevicePainter::paintKeyboard(cairo_t* cr, const std::shared_ptr<WebHostViewController>& root) const {
  if (!root || !uikit::Keyboard::isVisible()) return;
  auto web = root->webView();
  // Both asked through the class runtime, as the device's keyboard does.
  // The default appearance is the system's.
  auto appearance = web ? web->keyboardAppearance() : uikit::KeyboardAppearance::defaultAppearance;
  // An explicit appearance wins over the system's; only the default one follows it.
  bool dark = appearance == uikit::KeyboardAppearance::dark ||
              (appearance == uikit::KeyboardAppearance::defaultAppearance && darkAppearance());
  bool accessory = web && web->inputAccessoryView();
  auto f = uikit::Keyboard::frame();
  cairo_save(cr);
  cairo_scale(cr, scale_, scale_);
  if (dark)
    cairo_set_source_rgb(cr, 0.17, 0.17, 0.18);
  else
    cairo_set_source_rgb(cr, 0.82, 0.84, 0.87);
  cairo_rectangle(cr, f.origin.x, f.origin.y, f.size.width, f.size.height);
  cairo_fill(cr);
  // The top strip: the form accessory bar (previous, next, Done) when shown,
  // otherwise the suggestions bar in the panel's own colour.
  constexpr double strip = 44;
  if (accessory) {
    if (dark)
      cairo_set_source_rgb(cr, 0.27, 0.27, 0.29);
    else
      cairo_set_source_rgb(cr, 0.96, 0.96, 0.97);
    cairo_rectangle(cr, f.origin.x, f.origin.y, f.size.width, strip);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0.04, 0.52, 1.0);
    cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 16);
    cairo_move_to(cr, f.origin.x + 16, f.origin.y + 28);
    cairo_show_text(cr, "\u2039   \u203A");
    cairo_move_to(cr, f.maxX() - 60, f.origin.y + 28);
    cairo_show_text(cr, "Done");
  }
  // Four rows of keys; the last one is the space bar between two keys.
  const int perRow[] = {10, 9, 7, 3};
  // The widest row sets the key width, with 3 points spare at either side. A 390-point panel gives
  // 38.4 per key.
  const double keyWidth = (f.size.width - 6) / 10;
  // The strip's height is set aside even without the accessory bar, so the keys do not move when
  // it appears. A 300-point panel leaves rows of (300 - 44 - 12) / 4 = 61 points.
  const double keysTop = f.origin.y + strip + 6, rowHeight = (f.size.height - strip - 12) / 4;
  if (dark)
    cairo_set_source_rgb(cr, 0.42, 0.42, 0.44);
  else
    cairo_set_source_rgb(cr, 1, 1, 1);
  for (int row = 0; row < 4; ++row) {
    double y = keysTop + row * rowHeight + 5;
    if (row == 3) {
      // The row spans nine key widths, 2 + 5 + 2, and is centred as a whole; each key is inset 3
      // points at its sides.
      double space = keyWidth * 5;
      double x = f.origin.x + (f.size.width - space - 4 * keyWidth) / 2;
      cairo_rectangle(cr, x + 3, y, 2 * keyWidth - 6, rowHeight - 10);
      cairo_rectangle(cr, x + 2 * keyWidth + 3, y, space - 6, rowHeight - 10);
      cairo_rectangle(cr, x + 2 * keyWidth + space + 3, y, 2 * keyWidth - 6, rowHeight - 10);
      cairo_fill(cr);
      continue;
    }
    double x = f.origin.x + (f.size.width - perRow[row] * keyWidth) / 2;
    for (int k = 0; k < perRow[row]; ++k) cairo_rectangle(cr, x + k * keyWidth + 3, y, keyWidth - 6, rowHeight - 10);
    cairo_fill(cr);
  }
  cairo_restore(cr);
}

void DevicePainter::paintHapticMarks(cairo_t* cr, const std::vector<HapticMark>& marks) const {
  if (marks.empty()) return;
  double width = uikit::Screen::main().bounds().size.width;
  double top = uikit::Device::profile().statusBarHeight + 8;
  cairo_save(cr);
  cairo_scale(cr, scale_, scale_);
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 13);
  // Takes at most four marks from the end of the list, the last one on top: of six, indices 5, 4,
  // 3 and 2 are drawn. `until` is not looked at here, so the caller decides which marks are still
  // due.
  for (size_t i = 0; i < marks.size() && i < 4; ++i) {
    const auto& mark = marks[marks.size() - 1 - i];
    std::string text = "\u25C9 " + mark.text;
    cairo_text_extents_t extents;
    cairo_text_extents(cr, text.c_str(), &extents);
    // The pill follows the text's measured advance plus 12 points at each end, which is why the
    // font is set before the loop. Pills sit 30 points apart.
    double w = extents.x_advance + 24, h = 26, x = (width - w) / 2, y = top + i * (h + 4);
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + h / 2, y + h / 2, h / 2, M_PI / 2, 3 * M_PI / 2);
    // The end angle is smaller than the start; cairo adds a full turn to it, so this sweeps the
    // right-hand cap from top to bottom.
    cairo_arc(cr, x + w - h / 2, y + h / 2, h / 2, 3 * M_PI / 2, M_PI / 2);
    cairo_close_path(cr);
    cairo_set_source_rgba(cr, 0.55, 0.2, 0.85, 0.92);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_move_to(cr, x + 12, y + 18);
    cairo_show_text(cr, text.c_str());
  }
  cairo_restore(cr);
}

void DevicePainter::paintStatusBand(cairo_t* cr, const std::shared_ptr<WebHostViewController>& root) const {
  if (!root || !root->statusBarVisible() || !uikit::Device::profile().hasStatusBar()) return;
  double width = uikit::Screen::main().bounds().size.width;
  double height = uikit::Device::profile().statusBarHeight;
  // The default style is light content on a dark appearance, as the device has it.
  auto style = root->statusBarStyle();
  bool light = style == StatusBarStyle::lightContent || (style == StatusBarStyle::defaultStyle && darkAppearance());
  cairo_save(cr);
  cairo_scale(cr, scale_, scale_);
  if (light)
    cairo_set_source_rgb(cr, 1, 1, 1);
  else
    cairo_set_source_rgb(cr, 0, 0, 0);
  // The variable and the time are read on each paint, so the clock is as fresh as the last
  // repaint.
  std::string clock = statusBarClock(std::getenv("TRAVINE_STATUS_BAR_TIME"), std::time(nullptr));
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 15);
  // The baseline lies level with the bottom of the battery outline, at `by + 12`.
  cairo_move_to(cr, 28, height / 2 + 6);
  cairo_show_text(cr, clock.c_str());
  // Battery: an outline with a solid charge and a cap.
  double bx = width - 52, by = height / 2 - 6;
  cairo_set_line_width(cr, 1.5);
  cairo_rectangle(cr, bx, by, 26, 12);
  cairo_stroke(cr);
  // The charge is a fixed 18 points wide and does not reflect a real battery level.
  cairo_rectangle(cr, bx + 2.5, by + 2.5, 18, 7);
  cairo_fill(cr);
  cairo_rectangle(cr, bx + 27, by + 4, 2, 4);
  cairo_fill(cr);
  cairo_restore(cr);
}
