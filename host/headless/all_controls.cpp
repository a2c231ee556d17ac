/*
 * Gathers the four groups of control registrations behind one call.
 */
#include "host/headless/controls.h"

void registerAllControls() {
  registerCoreControls();
  registerStatusBarControls();
  registerKeyboardControls();
  registerDevicesControls();
}
