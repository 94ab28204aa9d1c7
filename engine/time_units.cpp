#include "engine/time_units.h"

#include <limits>

extern "C" {
#include <libavutil/avutil.h>
}

int32_t TruncateToInt32OrMin(double value)
{
    // 2^31 and -2^31 - 1 are exact in double; the range test is strict so
    // that only values whose truncation fits pass.
    if (value > -2147483649.0 && value < 2147483648.0) {
        return static_cast<int32_t>(value);
    }
    return std::numeric_limits<int32_t>::min();
}

int32_t TicksToMilliseconds(int64_t ticks, double timeBase)
{
    return TruncateToInt32OrMin(static_cast<double>(ticks) * timeBase * 1000.0);
}

int32_t TotalTimeMilliseconds(int64_t durationMicroseconds)
{
    // FFmpeg's marker of an unknown duration (a live stream) reads as no
    // length at all rather than as what the marker happens to divide to.
    if (durationMicroseconds == AV_NOPTS_VALUE) {
        return 0;
    }
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(durationMicroseconds / 1000)));
}
