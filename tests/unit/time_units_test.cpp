/*
 * Pins down the arithmetic of the time conversions at their edges: rounding towards zero, values
 * too large for the result type, and FFmpeg's marker for an unknown time. The helpers differ on
 * overflow: one yields a no-time value, one wraps to 32 bits, the others saturate.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "engine/time_units.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

constexpr int32_t kNoTime = std::numeric_limits<int32_t>::min();

struct TicksCase {
    int64_t ticks;
    double timeBase;
    int32_t milliseconds;
};

TEST(TimeUnits, TicksBecomeTruncatedMilliseconds)
{
    // Two ticks of a third of a second are 666.67 ms, cut to 666; minus half a millisecond becomes
    // 0, not -1. 2^40 ms does not fit 32 bits and gives kNoTime instead of a clamped value.
    const TicksCase cases[] = {
        {44100, 1.0 / 44100, 1000},
        {2, 1.0 / 3, 666},
        {1152, 1.0 / 44100, 26},
        {-1, 1.0 / 2000, 0},
        {AV_NOPTS_VALUE, 1.0 / 44100, kNoTime},
        {INT64_C(1) << 40, 1.0 / 1000, kNoTime},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TicksToMilliseconds(c.ticks, c.timeBase), c.milliseconds) << c.ticks;
    }
}

TEST(TimeUnits, TotalTimeTruncatesAndKeepsTheLow32Bits)
{
    EXPECT_EQ(TotalTimeMilliseconds(999), 0);
    EXPECT_EQ(TotalTimeMilliseconds(2500), 2);
    EXPECT_EQ(TotalTimeMilliseconds(-2500), -2);
    // 2^32 ms and a bit: only the low 32 bits remain.
    EXPECT_EQ(TotalTimeMilliseconds((INT64_C(1) << 32) * 1000 + 7000), 7);
}

TEST(TimeUnits, UnknownTotalTimeIsWhatTheMarkerDividesTo)
{
    // INT64_MIN / 1000 = -9223372036854775, whose low 32 bits are 1511828489.
    EXPECT_EQ(TotalTimeMilliseconds(AV_NOPTS_VALUE), 1511828489);
}

TEST(TimeUnits, TimestampDifferencesSaturate)
{
    constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
    constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
    EXPECT_EQ(SaturatingDifference(5, 3), 2);
    EXPECT_EQ(SaturatingDifference(kMax, -1), kMax);
    EXPECT_EQ(SaturatingDifference(kMax, kMin), kMax);
    EXPECT_EQ(SaturatingDifference(kMin, 1), kMin);
    // The true result is -2^63 - 1, one below the minimum.
    EXPECT_EQ(SaturatingDifference(-2, kMax), kMin);
    // Negating the second operand and adding would overflow here, as -kMin does not exist in 64
    // bits.
    EXPECT_EQ(SaturatingDifference(kMin, kMin), 0);
}

TEST(TimeUnits, ClampsStayInRange)
{
    // The queue minimum for a very fine time base and a long buffering.
    EXPECT_EQ(ClampToInt32(2000 / (1e-9 * 1000.0) * 1e6), std::numeric_limits<int32_t>::max());
    EXPECT_EQ(ClampToInt32(2000 / (1.0 / 1000 * 1000.0)), 2000);
    // One millisecond is 44.1 ticks, truncated to 44.
    EXPECT_EQ(ClampToInt32(1 / (1.0 / 44100 * 1000.0)), 44);
    EXPECT_EQ(ClampToInt32(-1e300), std::numeric_limits<int32_t>::min());
    // A seek to 50 minutes in a microsecond time base needs more than 32 bits.
    EXPECT_EQ(ClampToInt64(3000000 / 1000.0 / (1.0 / 1000000)), INT64_C(3000000000));
    EXPECT_EQ(ClampToInt64(1e300), std::numeric_limits<int64_t>::max());
}

} // namespace
