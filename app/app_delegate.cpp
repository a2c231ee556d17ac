/*
 * Answers a connecting session with a configuration that keeps the session's own role, so a custom
 * role passes through unchanged.
 */
#include "app/app_delegate.h"

uikit::SceneConfiguration AppDelegate::configurationForConnecting(uikit::Application&,
                                                                 const std::shared_ptr<uikit::SceneSession>& session,
                                                                 const uikit::ConnectionOptions&) {
  uikit::SceneConfiguration config("Default Configuration", session->role());
  config.setDelegateClass("SceneDelegate");
  return config;
}
