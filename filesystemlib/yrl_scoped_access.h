// Security-scoped access to one URL for the life of a scope, stopped on exit
// when the platform granted it. Internal to the library.
#pragma once

#include "platform/foundation/url.h"

class YRLFILEScopedAccess {
 public:
  explicit YRLFILEScopedAccess(const foundation::URL& url)
      : url_(url), granted_(url.startAccessingSecurityScopedResource()) {}
  ~YRLFILEScopedAccess() {
    if (granted_) url_.stopAccessingSecurityScopedResource();
  }
  YRLFILEScopedAccess(const YRLFILEScopedAccess&) = delete;
  YRLFILEScopedAccess& operator=(const YRLFILEScopedAccess&) = delete;

 private:
  const foundation::URL& url_;
  bool granted_;
};
