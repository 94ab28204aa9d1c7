// Conversions between stream ticks, milliseconds and the integer widths the
// interface uses. Ticks become milliseconds as the device path reports them
// (audio/stream_time.h: TicksToMilliseconds, TruncateToInt32OrMin).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

#include "audio/stream_time.h"

// Truncates toward zero and clamps to the range of Integer; NaN gives 0.
template <typename Integer> Integer ClampToInteger(double value)
{
    // The limits as doubles: INT32_MAX exactly, INT64_MAX rounded up to 2^63,
    // which no value of the type reaches either.
    constexpr auto highest = static_cast<double>(std::numeric_limits<Integer>::max());
    constexpr auto lowest = static_cast<double>(std::numeric_limits<Integer>::min());
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= highest) {
        return std::numeric_limits<Integer>::max();
    }
    if (value <= lowest) {
        return std::numeric_limits<Integer>::min();
    }
    return static_cast<Integer>(value);
}

inline int32_t ClampToInt32(double value)
{
    return ClampToInteger<int32_t>(value);
}
inline int64_t ClampToInt64(double value)
{
    return ClampToInteger<int64_t>(value);
}

// a - b, clamped to the 64-bit range: two timestamps a source sets at will
// are never more than that apart.
inline int64_t SaturatingDifference(int64_t a, int64_t b)
{
    int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) {
        return difference;
    }
    return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
}

// A duration in microseconds as whole milliseconds: truncated toward zero in
// 64 bits, then the low 32 bits. An unknown duration has no special case:
// FFmpeg's marker (AV_NOPTS_VALUE, INT64_MIN) gives 1511828489.
int32_t TotalTimeMilliseconds(int64_t durationMicroseconds);
