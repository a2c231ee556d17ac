// The host's side of BridgeServices: requests from HostHttpRequestBuilder
// with the container's HostCookieStore, and the launch URL the
// HostAppDelegateRelay keeps. Installed once per process by the host.
#pragma once

// Installs the host's services for plugins: one instance for the process.
void installHostBridgeServices();
