// Time source for queues and timers. Every delay in the system goes through a
// Clock so tests can run on virtual time and never sleep.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>

namespace dispatch {

class Clock {
 public:
  virtual ~Clock() = default;
  // Seconds on this clock's own monotonic time line.
  virtual double now() const = 0;
  // Seconds since 1970, for values that page code sees as wall time.
  virtual double wallNow() const = 0;
};

class RealClock final : public Clock {
 public:
  double now() const override;
  double wallNow() const override;
};

// Advanced only explicitly; wall time is a fixed epoch plus the virtual time.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(double wallEpoch = 1'700'000'000.0) : wallEpoch_(wallEpoch) {}
  double now() const override { return now_.load(); }
  double wallNow() const override { return wallEpoch_ + now_.load(); }
  void set(double t) { now_.store(t); }
  void advance(double dt) { now_.store(now_.load() + dt); }

 private:
  double wallEpoch_;
  std::atomic<double> now_{0.0};
};

std::shared_ptr<Clock> realClock();

}  // namespace dispatch
