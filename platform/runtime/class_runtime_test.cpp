#include "platform/runtime/class_runtime.h"

#include <gtest/gtest.h>

namespace {

using Fn = int(const void*);

runtime::IMP returning(int value) {
  return runtime::implementationWithBlock<Fn>([value](const void*) { return value; });
}

TEST(ClassRuntime, LooksUpClassesByName) {
  auto* base = runtime::registerClass("RtBase");
  auto* derived = runtime::registerClass("RtDerived", base);
  EXPECT_EQ(runtime::getClass("RtBase"), base);
  EXPECT_EQ(runtime::getClass("RtDerived"), derived);
  EXPECT_EQ(runtime::registerClass("RtDerived"), derived);  // registering again keeps the class
  EXPECT_EQ(runtime::superclassOf(derived), base);
  EXPECT_EQ(runtime::className(derived), "RtDerived");
  EXPECT_EQ(runtime::getClass("RtMissing"), nullptr);
  EXPECT_FALSE(runtime::getInstanceMethod(nullptr, "value").has_value());
  EXPECT_FALSE(runtime::send<int>("RtMissing", "value", nullptr).has_value());
}

TEST(ClassRuntime, ReplacesAddsAndReadsImplementations) {
  auto* base = runtime::registerClass("RtBase2");
  auto* derived = runtime::registerClass("RtDerived2", base);
  auto original = returning(1);
  ASSERT_TRUE(runtime::addMethod(base, "value", original));
  EXPECT_FALSE(runtime::addMethod(base, "value", returning(9)));  // already there: unchanged
  EXPECT_EQ(runtime::send<int>("RtBase2", "value", nullptr), 1);

  // Inherited: the method found belongs to the base class.
  auto method = runtime::getInstanceMethod(derived, "value");
  ASSERT_TRUE(method.has_value());
  EXPECT_EQ(method->owner, base);
  EXPECT_EQ(runtime::getImplementation(*method), original);

  // Replacing returns the old implementation and acts for every class that
  // inherits it; putting it back restores the behaviour.
  auto previous = runtime::setImplementation(*method, returning(2));
  EXPECT_EQ(previous, original);
  EXPECT_EQ(runtime::send<int>("RtDerived2", "value", nullptr), 2);
  runtime::setImplementation(*method, previous);
  EXPECT_EQ(runtime::send<int>("RtDerived2", "value", nullptr), 1);

  // Adding to the subclass overrides without touching the base.
  EXPECT_TRUE(runtime::addMethod(derived, "value", returning(3)));
  EXPECT_EQ(runtime::send<int>("RtDerived2", "value", nullptr), 3);
  EXPECT_EQ(runtime::send<int>("RtBase2", "value", nullptr), 1);
  EXPECT_EQ(runtime::methodImplementation(base, "value"), original);
  EXPECT_TRUE(runtime::respondsToSelector(derived, "value"));
  EXPECT_FALSE(runtime::respondsToSelector(base, "other"));

  // A call with another signature is refused, not misread.
  EXPECT_FALSE((runtime::send<double>("RtBase2", "value", nullptr).has_value()));
}

}  // namespace
