/*
 * Drives the progress pacer with times written by hand, so no test sleeps or reads a clock. The
 * first test takes one object through a table of steps whose order matters, since each row builds
 * on the totals and the pending report left by earlier rows. The second shares one next-due time
 * between two objects. In both, due() asks whether to post a report and take() stands for the
 * posted report running.
 */
#include "platform/foundation/download_progress.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using foundation::DownloadProgress;
using Report = DownloadProgress::Report;

// One step on the session's clock: bytes arrive (a new total, if any), the
// session asks whether a report is due, and a posted report runs when asked.
struct Step {
  std::string what;
  double now;
  // A running total, not an increment: after a report at 10, arrivals of 25 and then 40 give one
  // report of 30 new bytes.
  std::optional<int64_t> arrivedTotal;
  bool due;
  std::optional<double> nextDue;
  bool runReport;
  std::optional<Report> report;
};

TEST(DownloadProgressTest, ReportsArePacedAndCarryTheLatestTotals) {
  DownloadProgress progress;
  progress.expect(100);
  const std::vector<Step> steps{
      {"nothing arrived: nothing to report or wait for", 0.0, std::nullopt, false, std::nullopt, false, std::nullopt},
      {"the first bytes go out at once", 0.0, 10, true, std::nullopt, true, Report{10, 10, 100}},
      {"more within the interval wait for its end", 0.001, 25, false, 0.005, false, std::nullopt},
      {"still waiting just before it", 0.0049, std::nullopt, false, 0.005, false, std::nullopt},
      {"due at its end", 0.005, std::nullopt, true, std::nullopt, false, std::nullopt},
      {"while that report waits to run, the next is held back", 0.02, 40, false, 0.021, false, std::nullopt},
      {"the waiting report tells the latest totals", 0.02, std::nullopt, false, 0.021, true, Report{30, 40, 100}},
      {"asked again, a report is due", 0.021, std::nullopt, true, std::nullopt, false, std::nullopt},
      {"but it has nothing new to tell", 0.021, std::nullopt, false, std::nullopt, true, std::nullopt},
      {"a report posted without asking still tells only what is new", 0.03, std::nullopt, false, std::nullopt, true,
       std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.arrivedTotal) progress.arrived(*step.arrivedTotal);
    // Fresh for each step, so a time left by an earlier row can't pass for this row's answer.
    std::optional<double> nextDue;
    EXPECT_EQ(progress.due(step.now, nextDue), step.due);
    // Stops the test on a mismatch, because the code below dereferences step.nextDue whenever
    // nextDue is set.
    ASSERT_EQ(nextDue.has_value(), step.nextDue.has_value());
    if (nextDue) {
      EXPECT_DOUBLE_EQ(*nextDue, *step.nextDue);
    }
    if (step.runReport) {
      EXPECT_EQ(progress.take(), step.report);
    }
  }
}

TEST(DownloadProgressTest, TheSoonestDueTimeIsKept) {
  DownloadProgress early, late;
  for (auto* p : {&early, &late}) p->arrived(1);
  std::optional<double> nextDue;
  ASSERT_TRUE(late.due(0.002, nextDue));
  ASSERT_TRUE(early.due(0.0, nextDue));
  (void)early.take(), (void)late.take();
  early.arrived(2);
  late.arrived(2);
  // The later object is asked first, so the earlier one has to lower a time already stored rather
  // than fill an empty one.
  EXPECT_FALSE(late.due(0.003, nextDue));
  EXPECT_FALSE(early.due(0.003, nextDue));
  ASSERT_TRUE(nextDue);
  EXPECT_DOUBLE_EQ(*nextDue, DownloadProgress::kInterval);
}

}  // namespace
