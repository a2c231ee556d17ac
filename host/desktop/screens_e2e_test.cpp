// End-to-end on ordinary monitors: the geometry page on several screen
// sizes, both devices, both orientations and the window device, each in a
// virtual X server of that size. The page checks what it sees against the
// plugins and the window's pixels; this test checks the saved screenshot.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "plugin/message_codec.h"
#include "tests/support/test_support.h"

namespace {

struct Setup {
  int screenWidth, screenHeight;
  const char* device;
  const char* orientation;
  const char* appearance;  // "" for the desktop's (light under Xvfb)
  // The device's screen in points, turned.
  double width, height;
  double scale;  // expected pixels per point
};

std::string name(const Setup& s) {
  return std::to_string(s.screenWidth) + "x" + std::to_string(s.screenHeight) + " " + s.device + " " + s.orientation +
         (*s.appearance ? std::string(" ") + s.appearance : "");
}

const Setup kSetups[] = {
    {1280, 1024, "phone", "portrait", "", 390, 844, 1},       {1280, 1024, "phone", "landscape", "dark", 844, 390, 1},
    {1280, 1024, "pad", "portrait", "", 1024, 1366, 0.5},     {1280, 1024, "pad", "landscape", "dark", 1366, 1024, 0.5},
    {1366, 768, "phone", "portrait", "dark", 390, 844, 0.5},  {1366, 768, "phone", "landscape", "", 844, 390, 1},
    {1366, 768, "pad", "portrait", "", 1024, 1366, 0.5},      {1366, 768, "pad", "landscape", "", 1366, 1024, 0.5},
    {1920, 1080, "phone", "portrait", "", 390, 844, 1},       {1920, 1080, "phone", "landscape", "", 844, 390, 1},
    {1920, 1080, "pad", "portrait", "dark", 1024, 1366, 0.5}, {1920, 1080, "pad", "landscape", "", 1366, 1024, 0.5},
    {1280, 1024, "window", "portrait", "", 800, 600, 1},      {1366, 768, "window", "portrait", "dark", 800, 600, 1},
};

struct Outcome {
  std::string output;
  int status = -1;
  ScriptObject report;
  std::string screenshot;
};

Outcome runOnce(const Setup& s, const std::string& folder, int serverBase) {
  Outcome o;
  const char* app = std::getenv("HYBRID_APP");
  const char* pages = std::getenv("E2E_PAGES");
  if (!app || !pages) return o;
  o.screenshot = folder + "/shot.png";
  // Each run looks for a free display from a number of its own, far from
  // where other runs of xvfb-run -a look (99 on), so none takes another's.
  std::string command = "timeout 120 xvfb-run -a -n " + std::to_string(serverBase) + " -s '-screen 0 " +
                        std::to_string(s.screenWidth) + "x" + std::to_string(s.screenHeight) + "x24' '" + app +
                        "' --page '" + pages + "' --sandbox '" + folder + "' --config '" + pages +
                        "/config.json' --device " + s.device + " --orientation " + s.orientation +
                        (*s.appearance ? std::string(" --appearance ") + s.appearance : "") + " --screenshot '" +
                        o.screenshot + "' --e2e geometry.html 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  if (!out) return o;
  char buffer[65536];
  while (std::fgets(buffer, sizeof buffer, out)) {
    std::string line = buffer;
    o.output += line;
    auto parsed = parseMessage(line);
    if (parsed && parsed->is_object() && parsed->contains("report")) o.report = (*parsed)["report"];
  }
  o.status = ::pclose(out);
  return o;
}

// xvfb-run -a can still pick a display number another server started at
// the same moment takes; such a run never reached the app and is run again.
Outcome runSetup(const Setup& s, const std::string& folder, int serverBase) {
  Outcome o;
  for (int attempt = 0; attempt < 3; ++attempt) {
    o = runOnce(s, folder, serverBase + attempt);
    // Or the app was refused by the other run's server.
    if (o.output.find("xvfb-run: error") == std::string::npos &&
        o.output.find("GTK cannot open the display") == std::string::npos)
      break;
  }
  return o;
}

struct Runs {
  std::vector<testing_support::TempDir> folders{std::size(kSetups)};
  std::vector<Outcome> outcomes;
};

// All set-ups run at once: each has a server and a host of its own.
const Runs& runs() {
  static const Runs r = [] {
    Runs out;
    std::vector<std::future<Outcome>> futures;
    for (size_t i = 0; i < std::size(kSetups); ++i)
      futures.push_back(
          std::async(std::launch::async, runSetup, kSetups[i], out.folders[i].path(), 400 + 10 * static_cast<int>(i)));
    for (auto& f : futures) out.outcomes.push_back(f.get());
    return out;
  }();
  return r;
}

class Screens : public ::testing::TestWithParam<size_t> {};

TEST_P(Screens, ThePageSeesTheDevicesPointsAndTheScreenshotShowsThem) {
  const auto& setup = kSetups[GetParam()];
  SCOPED_TRACE(name(setup));
  const auto& o = runs().outcomes[GetParam()];
  ASSERT_EQ(o.status, 0) << o.output;
  ASSERT_TRUE(o.report.is_object()) << o.output;
  EXPECT_GT(o.report.value("checks", 0), 10) << o.output;
  for (const auto& failure : o.report["failures"])
    ADD_FAILURE() << failure.value("name", std::string("?")) << ": " << failure.value("detail", std::string());

  // The screenshot is the device's screen at the window's scale, with the
  // page's marks inside the safe area's corners (the window device after
  // its resize).
  GError* error = nullptr;
  GdkPixbuf* shot = gdk_pixbuf_new_from_file(o.screenshot.c_str(), &error);
  ASSERT_NE(shot, nullptr) << (error ? error->message : "?") << "\n" << o.output;
  EXPECT_EQ(gdk_pixbuf_get_width(shot), std::lround(setup.width * setup.scale));
  EXPECT_EQ(gdk_pixbuf_get_height(shot), std::lround(setup.height * setup.scale));
  auto pixel = [&](double x, double y) {
    int px = static_cast<int>(std::floor(x * setup.scale)), py = static_cast<int>(std::floor(y * setup.scale));
    const guchar* p =
        gdk_pixbuf_read_pixels(shot) + py * gdk_pixbuf_get_rowstride(shot) + px * gdk_pixbuf_get_n_channels(shot);
    return std::vector<int>{p[0], p[1], p[2]};
  };
  bool phone = std::string(setup.device) == "phone", pad = std::string(setup.device) == "pad";
  bool landscape = std::string(setup.orientation) == "landscape";
  double top = phone ? (landscape ? 0 : 47) : pad ? 24 : 0;
  double left = phone && landscape ? 47 : 0, right = left;
  double bottom = phone ? (landscape ? 21 : 34) : pad ? 20 : 0;
  EXPECT_EQ(pixel(left + 10, top + 10), (std::vector<int>{255, 0, 255}));
  EXPECT_EQ(pixel(setup.width - right - 10, setup.height - bottom - 10), (std::vector<int>{255, 0, 255}));
  EXPECT_EQ(pixel(setup.width / 2, setup.height / 2), (std::vector<int>{0, 200, 0}));
  g_object_unref(shot);
}

INSTANTIATE_TEST_SUITE_P(Setups, Screens, ::testing::Range<size_t>(0, std::size(kSetups)), [](const auto& info) {
  std::string n = name(kSetups[info.param]);
  for (char& c : n)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return n;
});

}  // namespace
