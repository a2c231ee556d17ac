// The presented controllers that have real widgets on the desktop: the
// browser sheet (a second WebKit view loading the URL under a bar in the
// tint colour, with Done) and the share sheet (copy, save to files,
// cancel). The user's actions go back through the controllers' own paths.
// Owned by the desktop window; main thread only.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/desktop/device_painter.h"  // presentedRect: the sheets sit where it is drawn
#include "host/host_flags.h"
#include "platform/foundation/error.h"
#include "platform/uikit/activity_view_controller.h"
#include "platform/uikit/geometry.h"
#include "platform/uikit/view_controller.h"

typedef struct _GtkWidget GtkWidget;

// Activity types the desktop share sheet reports.
inline constexpr const char* kCopyActivityType = "travine.activity.copy";
inline constexpr const char* kSaveToFilesActivityType = "travine.activity.saveToFiles";

// The text a copy puts on the clipboard: the text and URL items, one a line.
std::string copiedText(const std::vector<uikit::ActivityItem>& items);
// Copies the file items into `folder` (created when missing), under a free
// name when one is taken. Only files inside `containerRoot` are copied: a
// page cannot pull files from elsewhere into its sandbox this way. Returns
// the paths written.
[[nodiscard]] std::expected<std::vector<std::string>, foundation::Error> saveFileItems(
    const std::vector<uikit::ActivityItem>& items, const std::string& folder, const std::string& containerRoot);

class DesktopSheets {
 public:
  // `overlay` is the window's GtkOverlay; `scale` pixels per point.
  DesktopSheets(GtkWidget* overlay, double scale);
  void setScale(double scale) { scale_ = scale; }
  ~DesktopSheets();
  DesktopSheets(const DesktopSheets&) = delete;
  DesktopSheets& operator=(const DesktopSheets&) = delete;

  // Makes the widgets follow the chain of controllers presented on `root`.
  void sync(const std::shared_ptr<uikit::ViewController>& root);
  // The allocation of one of the sheet widgets, in pixels; false for others.
  bool childPosition(GtkWidget* child, int* x, int* y, int* width, int* height) const;
  // Clicks the button labelled `label` on the topmost sheet; false when
  // there is none or it cannot be clicked.
  bool press(const std::string& label);
  // True when the controller has a widget of its own (nothing else to draw).
  bool hasWidget(const uikit::ViewController* controller) const;
  // Unattended runs: each share sheet is answered by `policy` as soon as it
  // is shown, through the same paths as a person's choice, with a line on
  // stderr. Without a policy a person answers.
  void setPolicy(std::optional<SheetPolicy> policy) { policy_ = policy; }

 private:
  struct Sheet;
  std::unique_ptr<Sheet> makeSheet(const std::shared_ptr<uikit::ViewController>& controller, int depth);
  GtkWidget* overlay_;
  double scale_;
  std::optional<SheetPolicy> policy_;
  std::vector<std::unique_ptr<Sheet>> sheets_;
};
