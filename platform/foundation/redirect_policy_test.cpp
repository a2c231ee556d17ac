/*
 * Runs the redirect rules through two tables, one for which statuses redirect and one for what the
 * next hop carries. The functions are pure, so no transfer is needed. SCOPED_TRACE names the
 * failing row, and EXPECT lets the loop go on to the rows after it.
 */
#include "platform/foundation/redirect_policy.h"

#include <gtest/gtest.h>

namespace {

using foundation::isRedirectStatus;
using foundation::redirectRewrite;
using foundation::RedirectRewrite;

TEST(RedirectPolicyTest, OnlyTheFiveRedirectStatusesRedirect) {
  const struct {
    long status;
    bool redirects;
  } cases[] = {{200, false}, {300, false}, {301, true}, {302, true}, {303, true},  {304, false},
               {305, false}, {306, false}, {307, true}, {308, true}, {309, false}, {404, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    EXPECT_EQ(isRedirectStatus(c.status), c.redirects);
  }
}

// A 303 reports the body dropped even for a GET, while HEAD stays as it is; a 301 turns POST into
// GET but leaves PUT alone.
TEST(RedirectPolicyTest, AHopKeepsOrDropsTheMethodAndBodyByStatus) {
  const struct {
    long status;
    const char* method;
    RedirectRewrite next;
  } cases[] = {
      {301, "POST", {"GET", true}},   {302, "POST", {"GET", true}}, {303, "POST", {"GET", true}},
      {303, "PUT", {"GET", true}},    {303, "GET", {"GET", true}},  {303, "HEAD", {"HEAD", false}},
      {301, "PUT", {"PUT", false}},   {302, "GET", {"GET", false}}, {301, "HEAD", {"HEAD", false}},
      {307, "POST", {"POST", false}}, {308, "PUT", {"PUT", false}}, {307, "DELETE", {"DELETE", false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    EXPECT_EQ(redirectRewrite(c.status, c.method), c.next);
  }
}

}  // namespace
