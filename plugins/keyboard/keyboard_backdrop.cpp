// The backdrop behind the web view and the keyboard: the key window's
// background, painted from the configuration or from the page's body colour
// whenever the keyboard is about to appear.
#include <locale.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdlib>

#include "platform/dispatch/main_queue.h"
#include "platform/uikit/window.h"
#include "platform/webkit/web_view.h"
#include "plugins/keyboard/keyboard_plugin.h"

namespace {

constexpr const char* kBodyColorScript = "window.getComputedStyle(document.body).backgroundColor";

// Length of the white space or line break (ASCII or Unicode, UTF-8) at `i`,
// or 0.
size_t spaceAt(const std::string& s, size_t i) {
  auto u = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = u(i);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  size_t left = s.size() - i;
  if (c == 0xC2 && left >= 2 && (u(i + 1) == 0x85 || u(i + 1) == 0xA0)) return 2;
  if (c == 0xE1 && left >= 3 && u(i + 1) == 0x9A && u(i + 2) == 0x80) return 3;  // U+1680
  if (c == 0xE2 && left >= 3) {
    unsigned char b1 = u(i + 1), b2 = u(i + 2);
    if (b1 == 0x80 && (b2 <= 0x8A || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF))
      return 3;                              // U+2000-200A, 2028, 2029, 202F
    if (b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  }
  if (c == 0xE3 && left >= 3 && u(i + 1) == 0x80 && u(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

size_t skipSpace(const std::string& s, size_t i) {
  while (i < s.size()) {
    size_t n = spaceAt(s, i);
    if (n == 0) break;
    i += n;
  }
  return i;
}

std::string trimmed(const std::string& s) {
  size_t begin = skipSpace(s, 0);
  size_t end = s.size();
  // Trailing: walk back over whole characters by rescanning from `begin`.
  size_t lastNonSpace = begin;
  for (size_t i = begin; i < end;) {
    size_t n = spaceAt(s, i);
    if (n == 0) {
      ++i;
      while (i < end && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
      lastNonSpace = i;
    } else {
      i += n;
    }
  }
  return s.substr(begin, lastNonSpace - begin);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal value of the text as a float, read the way NSString's
// floatValue reads it: leading white space, then the longest leading
// decimal number; 0 when there is none.
float floatValue(const std::string& s) {
  size_t i = skipSpace(s, 0);
  size_t start = i;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits = 0;
  while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && isDigit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
    if (j < s.size() && isDigit(s[j])) {
      while (j < s.size() && isDigit(s[j])) ++j;
      i = j;
    }
  }
  std::string number = s.substr(start, i - start);
  // Independent of the process locale's decimal separator.
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  double value = strtod_l(number.c_str(), nullptr, cLocale);
  if (value > FLT_MAX) return HUGE_VALF;
  if (value < -FLT_MAX) return -HUGE_VALF;
  return static_cast<float>(value);
}

// Reads an unsigned 32-bit hexadecimal number as NSScanner's scanHexInt does:
// leading white space, an optional 0x or 0X, the digits up to the first
// other character; too large saturates. Absent when no digit is read.
std::optional<uint32_t> scanHexInt(const std::string& s) {
  size_t i = skipSpace(s, 0);
  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  // "0x" counts as a prefix only when a digit follows; otherwise the 0 is read.
  if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') && hexValue(s[i + 2]) >= 0) i += 2;
  uint64_t value = 0;
  bool any = false, overflow = false;
  for (; i < s.size(); ++i) {
    int d = hexValue(s[i]);
    if (d < 0) break;
    any = true;
    if (!overflow) {
      value = value * 16 + static_cast<uint64_t>(d);
      if (value > UINT32_MAX) overflow = true;
    }
  }
  if (!any) return std::nullopt;
  return overflow ? UINT32_MAX : static_cast<uint32_t>(value);
}

std::vector<std::string> split(const std::string& s, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  for (;;) {
    size_t at = s.find(separator, start);
    parts.push_back(s.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) return parts;
    start = at + 1;
  }
}

}  // namespace

void KeyboardPlugin::updateBackdropColor() {
  auto policy = settings().getString("autoBackdropColor", "off");
  if (policy == "auto") {
    auto handle = bridge();
    if (handle && handle->config().backgroundColor) {
      forceBackdropColor(*handle->config().backgroundColor);
      return;
    }
  } else if (policy != "dom") {
    return;
  }
  updateBackdropColorFromDOM();
}

void KeyboardPlugin::updateBackdropColorFromDOM() {
  auto view = webView();
  if (!view) return;
  auto weak = weakSelf();
  view->evaluateJavaScript(
      kBodyColorScript, [weak](std::optional<nlohmann::ordered_json> result, std::optional<foundation::Error> error) {
        auto self = weak.lock();
        if (!self || error || !result || !result->is_string()) return;
        self->forceBackdropColor(colorFromCssColorString(result->get<std::string>()));
      });
}

void KeyboardPlugin::forceBackdropColor(const uikit::Color& color) {
  auto window = currentKeyWindow();
  if (!window) return;
  std::weak_ptr<uikit::Window> weak = window;
  dispatch::mainQueue().async([weak, color] {
    if (auto w = weak.lock()) w->setBackgroundColor(color);
  });
}

uikit::Color KeyboardPlugin::colorFromCssColorString(const std::string& text) {
  auto s = trimmed(text);
  if (s == "transparent") return uikit::Color::clear();
  if (s.starts_with("rgb")) {
    auto open = s.find('(');
    std::string inner = open == std::string::npos ? s : s.substr(open + 1);
    std::erase(inner, ')');
    auto parts = split(inner, ',');
    if (parts.size() > 2) {
      auto component = [&](size_t i) { return static_cast<double>(floatValue(parts[i])); };
      double alpha = parts.size() >= 4 ? component(3) : 1.0;
      return uikit::Color::rgba(component(0) / 255.0, component(1) / 255.0, component(2) / 255.0, alpha);
    }
  }
  if (s.starts_with("#")) {
    if (auto value = scanHexInt(s.substr(1))) {
      double r = (*value >> 16) & 0xFF, g = (*value >> 8) & 0xFF, b = *value & 0xFF;
      return uikit::Color::rgba(r / 255.0, g / 255.0, b / 255.0, 1.0);
    }
  }
  return uikit::Color::white();
}
