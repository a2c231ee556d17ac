// The desktop host's route for container files: a scheme request whose path
// starts with the container prefix is answered here, from the file, streamed
// in place (a ranged read of the open descriptor, never the whole file in
// memory). Hooked into WebKitPage's scheme handler.
#pragma once

#include <string>

// True when the request was ours and has been answered. `request` is a
// WebKitURISchemeRequest of the app's own origin. `contentSecurityPolicy`,
// when not empty, goes on every answer: a container file shown as a page is
// one of the app's pages.
bool routeContainerFile(void* request, const std::string& containerRoot, const std::string& contentSecurityPolicy = {});
