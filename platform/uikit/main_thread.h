// The main-thread checker: UI model code calls UIKIT_ASSERT_MAIN() and the
// process aborts when it runs off the main queue, as on the device.
#pragma once

namespace uikit {
void assertMainThread(const char* what);
}  // namespace uikit

#ifndef HYBRID_NO_THREAD_CHECKS
#define UIKIT_ASSERT_MAIN() ::uikit::assertMainThread(__func__)
#else
#define UIKIT_ASSERT_MAIN() ((void)0)
#endif
