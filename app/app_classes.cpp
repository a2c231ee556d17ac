/*
 * Binds both delegate types to their UIKit base classes under strings that must match those passed
 * to UIApplicationMain and setDelegateClass.
 */
#include "app/app_classes.h"

#include "app/app_delegate.h"
#include "app/scene_delegate.h"
#include "platform/foundation/class_registry.h"

void registerAppClasses() {
  auto& registry = foundation::ClassRegistry::shared();
  registry.registerClass<uikit::ApplicationDelegate, AppDelegate>("AppDelegate");
  registry.registerClass<uikit::SceneDelegate, SceneDelegate>("SceneDelegate");
}
