#include "engine/time_units.h"

extern "C" {
#include <libavutil/avutil.h>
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
