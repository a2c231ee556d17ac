/*
 * Builds the web view, joins it to a script backend and a BridgeHost, and passes view and
 * status-bar events on as notifications. loadView has to run before viewDidLoad, which uses the
 * web view it made; until then there is no bridge either. Each notification is posted with this
 * controller, and only the size change carries data.
 */
#include "host/web_host_view_controller.h"

#include "host/bridge_host.h"
#include "host/host_environment.h"
#include "platform/foundation/notification_center.h"
#include "platform/uikit/screen.h"
#include "plugin/bridge_notifications.h"

WebHostViewController::~WebHostViewController() {
  // Null when the view was never loaded.
  if (bridge_) bridge_->shutdown();
}

std::shared_ptr<uikit::View> WebHostViewController::loadView() {
  auto root = std::make_shared<uikit::View>(uikit::Screen::main().bounds());
  webView_ = std::make_shared<webkit::WebView>(root->bounds());
  webView_->setAutoresizingMask(uikit::flexibleWidth | uikit::flexibleHeight);
  // Both take their safe areas from where they lie on the window.
  root->addSubview(webView_);
  return root;
}

bool WebHostViewController::statusBarVisible() const {
  return visible_.load() && uikit::Device::profile().kind != uikit::DeviceKind::window;
}

void WebHostViewController::viewDidLoad() {
  auto& env = HostEnvironment::shared();
  auto connection = env.makeConnection();
  if (connection) webView_->setScriptBackend(connection->scriptBackend());
  // Throws unless a shared_ptr already owns the controller, so it cannot live on the stack.
  auto self = std::static_pointer_cast<WebHostViewController>(shared_from_this());
  bridge_ = BridgeHost::create(self, webView_, connection, env.configuration());
  env.registerBridge(bridge_);
  // Comes last, once the bridge is stored and registered.
  bridge_->loadPlugins();
}

void WebHostViewController::viewDidAppear(bool) {
  foundation::NotificationCenter::defaultCenter().post(ViewDidAppearNotification, {}, {}, this);
}

void WebHostViewController::viewWillTransitionToSize(uikit::Size size) {
  foundation::NotificationCenter::defaultCenter().post(ViewWillTransitionNotification, {}, {{"size", size}}, this);
}

void WebHostViewController::statusBarTapped() {
  foundation::NotificationCenter::defaultCenter().post(StatusBarTappedNotification, {}, {}, this);
}
