// Notifications the bridge runtime posts: URL opens (object: a record with
// "url" and "options") and its root view's appearance, size transitions and
// status-bar taps (sender: the root view controller).
#pragma once

inline constexpr const char* OpenUrlNotification = "OpenUrlNotification";
inline constexpr const char* OpenUniversalLinkNotification = "OpenUniversalLinkNotification";
inline constexpr const char* ViewDidAppearNotification = "ViewDidAppearNotification";
inline constexpr const char* ViewWillTransitionNotification = "ViewWillTransitionNotification";
inline constexpr const char* StatusBarTappedNotification = "StatusBarTappedNotification";
