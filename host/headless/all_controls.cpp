#include "host/headless/controls.h"

void registerAllControls() {
  registerCoreControls();
  registerDevicesControls();
}
