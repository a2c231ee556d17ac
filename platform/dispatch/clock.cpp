/*
 * Reads the standard steady and system clocks as fractional seconds and shares one RealClock.
 */
#include "platform/dispatch/clock.h"

namespace dispatch {

double RealClock::now() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double RealClock::wallNow() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

std::shared_ptr<Clock> realClock() {
  // Created on the first call, once even if threads race.
  static auto clock = std::make_shared<RealClock>();
  return clock;
}

}  // namespace dispatch
