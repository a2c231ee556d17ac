// Registers the app's delegate classes with the class registry, so UIKit can
// create them from the names in the entry point and the scene manifest.
#pragma once

void registerAppClasses();
