// The framework's controls as every platform must show them: ranges, clamping and whole percents.
// Built into the Linux framework tests and the Windows ones alike.

#include "designed_form.h"
#include "framework/framework_internal.h"

#include <gtest/gtest.h>

#include <tuple>
#include <utility>

namespace {

// Checks the position and range rules of the progress bar and gauge on a DesignedForm that each
// test builds anew after framework::prepareMainThread(). Values outside a range are pulled to its
// nearest bound, while a range whose minimum exceeds its maximum throws Exception. The gauge also
// turns its progress into a whole percent, which the last test checks row by row on one gauge.
TEST(ProgressBar, RangeAndClampedPosition)
{
    framework::prepareMainThread();
    DesignedForm form;
    TProgressBar &bar = form.ProgressBar1;
    EXPECT_EQ(std::tuple(bar.Min(), bar.Max(), bar.Position()), std::tuple(0, 10, 0));
    const std::pair<int, int> cases[] = {{5, 5}, {10, 10}, {11, 10}, {-3, 0}, {0, 0}};
    for (const auto &[set, shown] : cases) {
        bar.SetPosition(set);
        EXPECT_EQ(bar.Position(), shown) << "set " << set;
    }
    EXPECT_THROW(bar.SetRange(5, 4), Exception);
}

// A range given the wrong way round is refused and changes nothing.
TEST(Gauge, ReversedRangeIsRefusedAndChangesNothing)
{
    framework::prepareMainThread();
    DesignedForm form;
    // 100 lies strictly inside 0..255, so a refused call that had still reset or clamped the
    // progress would show up below.
    form.Gauge1.SetProgress(100);
    try {
        form.Gauge1.SetRange(1, 0);
        ADD_FAILURE() << "no error";
    } catch (const Exception &error) {
        EXPECT_STREQ(error.what(), "Value must be between 1 and 0");
    }
    EXPECT_EQ(std::tuple(form.Gauge1.MinValue(), form.Gauge1.MaxValue(), form.Gauge1.Progress()),
              std::tuple(0, 255, 100));
    form.ProgressBar1.SetPosition(7);
    EXPECT_THROW(form.ProgressBar1.SetRange(10, 9), Exception);
    EXPECT_EQ(std::tuple(form.ProgressBar1.Min(), form.ProgressBar1.Max(), form.ProgressBar1.Position()),
              std::tuple(0, 10, 7));
}

TEST(Gauge, WholePercentWithTheFractionDropped)
{
    framework::prepareMainThread();
    DesignedForm form;
    TGauge &gauge = form.Gauge1;
    EXPECT_EQ(std::tuple(gauge.MinValue(), gauge.MaxValue(), gauge.Progress()), std::tuple(0, 255, 0));
    const struct {
        int min, max, progress, percent;
    } cases[] = {
        {0, 255, 0, 0},    {0, 255, 1, 0},     {0, 255, 3, 1},     {0, 255, 127, 49},
        {0, 255, 128, 50}, {0, 255, 254, 99},  {0, 255, 255, 100}, {0, 255, 300, 100},
        {0, 255, -5, 0},   {-100, 100, 0, 50}, {7, 7, 7, 0},       {0, 2000000000, 1999999999, 99},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.min << ".." << c.max << " at " << c.progress);
        // The gauge is reused from row to row, so the row's range must be in place before its
        // progress is set: 300 is clamped to 255 and reads 100. The percent counts from the
        // minimum, so 0 in -100..100 is 100 of 200 steps, or 50, and 127 of 255 is 49.8, shown as
        // 49.
        gauge.SetRange(c.min, c.max);
        gauge.SetProgress(c.progress);
        EXPECT_EQ(gauge.PercentDone(), c.percent);
    }
    EXPECT_THROW(gauge.SetRange(1, 0), Exception);
}

} // namespace
