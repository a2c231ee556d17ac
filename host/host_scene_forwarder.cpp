/*
 * Turns scene callbacks into notifications about opened URLs. Each callback first counts itself
 * under the mutex, then passes its URLs or activities to private helpers, which record the URL in
 * the relay and post it.
 */
#include "host/host_scene_forwarder.h"

#include "host/host_app_delegate_relay.h"
#include "platform/dispatch/mutex.h"
#include "platform/foundation/notification_center.h"
#include "plugin/bridge_notifications.h"

// Created on first use; the language makes that initialisation thread-safe.
HostSceneForwarder& HostSceneForwarder::shared() {
  static HostSceneForwarder forwarder;
  return forwarder;
}

void HostSceneForwarder::openUrl(const uikit::OpenURLContext& context) {
  // Recorded before the post, so an observer that asks the relay already finds this URL.
  HostAppDelegateRelay::shared().setLastUrl(context.url);
  foundation::Dictionary record{{"url", context.url}, {"options", context.options}};
  foundation::NotificationCenter::defaultCenter().post(OpenUrlNotification, record);
}

void HostSceneForwarder::openUniversalLink(const foundation::URL& url) {
  HostAppDelegateRelay::shared().setLastUrl(url);
  // The empty options keep the record in the same shape as the one openUrl posts.
  foundation::Dictionary record{{"url", url}, {"options", foundation::Dictionary{}}};
  foundation::NotificationCenter::defaultCenter().post(OpenUniversalLinkNotification, record);
}

void HostSceneForwarder::sceneWillConnect(const std::shared_ptr<uikit::Scene>&,
                                          const std::shared_ptr<uikit::SceneSession>&,
                                          const uikit::ConnectionOptions& options) {
  {
    // The lock covers only the counter and is released before anything is posted, so code that a
    // post runs can call counts().
    dispatch::MutexLock lock(mutex_);
    ++counts_.willConnect;
  }
  // A cold launch carries its URLs and activities in the options.
  for (const auto& context : options.urlContexts) openUrl(context);
  // These run after the URLs, so if a launch brings both, the last web link is what the relay
  // remembers. Neither kind adds to the other two counters.
  for (const auto& activity : options.userActivities) continueActivity(activity);
}

void HostSceneForwarder::sceneOpenURLContexts(const std::shared_ptr<uikit::Scene>&,
                                              const std::vector<uikit::OpenURLContext>& contexts) {
  {
    dispatch::MutexLock lock(mutex_);
    ++counts_.openURLContexts;
  }
  for (const auto& context : contexts) openUrl(context);
}

void HostSceneForwarder::sceneContinueUserActivity(const std::shared_ptr<uikit::Scene>&,
                                                   const uikit::UserActivity& activity) {
  {
    dispatch::MutexLock lock(mutex_);
    ++counts_.continueUserActivity;
  }
  continueActivity(activity);
}

void HostSceneForwarder::continueActivity(const uikit::UserActivity& activity) {
  // Other activity types, and browsing activities without a URL, are dropped here, though the
  // callback has already been counted.
  if (activity.activityType == uikit::kUserActivityTypeBrowsingWeb && activity.webpageURL)
    openUniversalLink(*activity.webpageURL);
}

HostSceneForwarder::Counts HostSceneForwarder::counts() const {
  // Copying under the lock gives three numbers from the same moment.
  dispatch::MutexLock lock(mutex_);
  return counts_;
}

void HostSceneForwarder::resetCounts() {
  dispatch::MutexLock lock(mutex_);
  counts_ = {};
}
