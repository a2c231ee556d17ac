/*
 * Turns a transfer's outcome into the set of callbacks to run, where a handler shuts out the
 * delegate.
 */
#include "platform/foundation/finished_delivery.h"

namespace foundation {

FinishedDelivery finishedDelivery(const FinishedOutcome& outcome) {
  FinishedDelivery delivery;
  const bool succeeded = !outcome.error;
  const bool toDelegate = !outcome.hasHandler && outcome.hasDelegate;
  delivery.lastProgress = succeeded && toDelegate;
  delivery.handler = outcome.hasHandler;
  delivery.didFinishDownloading = succeeded && toDelegate;
  delivery.didComplete = toDelegate;
  // Set on success even when neither a handler nor a delegate will hear of it.
  if (succeeded) delivery.location = URL::fileURLWithPath(outcome.bodyPath);
  delivery.error = outcome.error;
  return delivery;
}

}  // namespace foundation
