// A stream's ticks as the milliseconds the host is told: the play time that
// the device path reports for each frame, and the read time and the other
// stream times of the engine (engine/time_units.h), all by the one rule.
#pragma once

#include <cstdint>
#include <limits>

// Truncates toward zero; a value outside the 32-bit range (or NaN) gives
// INT32_MIN, the marker of "no valid time".
inline int32_t TruncateToInt32OrMin(double value)
{
    // 2^31 and -2^31 - 1 are exact in double; the range test is strict so
    // that only values whose truncation fits pass.
    if (value > -2147483649.0 && value < 2147483648.0) {
        return static_cast<int32_t>(value);
    }
    return std::numeric_limits<int32_t>::min();
}

// ticks x time base (seconds per tick) x 1000, as a 32-bit time.
inline int32_t TicksToMilliseconds(int64_t ticks, double timeBase)
{
    return TruncateToInt32OrMin(static_cast<double>(ticks) * timeBase * 1000.0);
}

// A timestamp as the time since the stream's first one (startTicks, 0 for a
// stream that starts at 0); "no timestamp" (INT64_MIN) stays as it is.
inline int64_t TicksSinceStart(int64_t ticks, int64_t startTicks)
{
    return ticks == std::numeric_limits<int64_t>::min() ? ticks : ticks - startTicks;
}
