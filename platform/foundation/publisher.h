// A small demand-driven publisher/subscriber facility. A publisher hands each
// subscriber its own subscription; the subscriber asks for values through it
// (a demand: a count or unlimited) and gets values, then one completion
// (finished, or failure with an error). Delivery is synchronous on the thread
// that requests.
//
// Ownership: a subscription owns its subscriber. A subscriber that keeps its
// subscription (to request or cancel later) must drop it on completion or
// cancel, or the pair keeps itself alive.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace foundation {

class Demand {
 public:
  static Demand none() { return Demand(false, 0); }
  static Demand unlimited() { return Demand(true, 0); }
  static Demand max(std::size_t count) { return Demand(false, count); }

  bool isUnlimited() const { return unlimited_; }
  // The count, absent when unlimited.
  std::optional<std::size_t> count() const {
    return unlimited_ ? std::nullopt : std::optional<std::size_t>(count_);
  }
  // A count of at least 1, or unlimited.
  bool isGreaterThanNone() const { return unlimited_ || count_ > 0; }
  bool operator==(const Demand&) const = default;

 private:
  Demand(bool unlimited, std::size_t count) : unlimited_(unlimited), count_(count) {}
  bool unlimited_;
  std::size_t count_;
};

template <class Failure>
class Completion {
 public:
  static Completion finished() { return Completion(std::nullopt); }
  static Completion failure(Failure error) { return Completion(std::move(error)); }
  bool isFinished() const { return !error_; }
  // The error of a failure; null when finished.
  const Failure* error() const { return error_ ? &*error_ : nullptr; }

 private:
  explicit Completion(std::optional<Failure> error) : error_(std::move(error)) {}
  std::optional<Failure> error_;
};

class Subscription {
 public:
  virtual ~Subscription() = default;
  virtual void request(Demand demand) = 0;
  virtual void cancel() = 0;
};

template <class Input, class Failure>
class Subscriber {
 public:
  virtual ~Subscriber() = default;
  // Called once, when the subscriber attaches.
  virtual void receiveSubscription(std::shared_ptr<Subscription> subscription) = 0;
  // Returns extra demand.
  virtual Demand receiveValue(Input value) = 0;
  virtual void receiveCompletion(Completion<Failure> completion) = 0;
};

template <class Output, class Failure>
class Publisher {
 public:
  using SubscriberPtr = std::shared_ptr<Subscriber<Output, Failure>>;
  virtual ~Publisher() = default;
  // Attaches `subscriber`: it receives its subscription before this returns.
  virtual void receive(SubscriberPtr subscriber) = 0;
};

// A subscriber made of two closures that asks for unlimited values at once,
// keeps its subscription for `cancel()` and drops it on completion.
template <class Input, class Failure>
class Sink : public Subscriber<Input, Failure> {
 public:
  using ValueHandler = std::function<void(Input)>;
  using CompletionHandler = std::function<void(Completion<Failure>)>;

  Sink(CompletionHandler onCompletion, ValueHandler onValue)
      : onCompletion_(std::move(onCompletion)), onValue_(std::move(onValue)) {}

  void receiveSubscription(std::shared_ptr<Subscription> subscription) override {
    subscription_ = subscription;
    subscription->request(Demand::unlimited());
  }
  Demand receiveValue(Input value) override {
    if (onValue_) onValue_(std::move(value));
    return Demand::none();
  }
  void receiveCompletion(Completion<Failure> completion) override {
    subscription_.reset();
    if (onCompletion_) onCompletion_(std::move(completion));
  }
  void cancel() {
    if (auto subscription = std::exchange(subscription_, nullptr)) subscription->cancel();
  }

 private:
  CompletionHandler onCompletion_;
  ValueHandler onValue_;
  std::shared_ptr<Subscription> subscription_;
};

// Attaches a Sink to `publisher`; every value and the completion arrive
// through the closures (for a synchronous publisher, before this returns).
template <class Output, class Failure>
std::shared_ptr<Sink<Output, Failure>> sink(Publisher<Output, Failure>& publisher,
                                            typename Sink<Output, Failure>::CompletionHandler onCompletion,
                                            typename Sink<Output, Failure>::ValueHandler onValue) {
  auto subscriber = std::make_shared<Sink<Output, Failure>>(std::move(onCompletion), std::move(onValue));
  publisher.receive(subscriber);
  return subscriber;
}

}  // namespace foundation
