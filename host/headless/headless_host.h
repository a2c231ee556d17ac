// The headless host: one JSON object per line on stdin (page calls and
// control lines), answers, events, DOM events and scripts as JSON lines on
// stdout. Runs the main queue on the calling thread until input ends and
// pending work has finished.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "platform/dispatch/queue.h"

struct HeadlessOptions {
  bool virtualClock = false;
  int inputFd = 0;
  FILE* output = stdout;
  // Lines longer than this are refused, and never held whole. A message
  // costs several times its size to parse, so the cap bounds the host's
  // memory; it still carries a file of about 190 MiB as base64.
  size_t maxLineBytes = size_t(256) << 20;
};

// Installs the main queue and the UIKit runner for the headless host.
void installHeadlessHost(const HeadlessOptions& options);
