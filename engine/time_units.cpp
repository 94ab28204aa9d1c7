/*
 * Long durations wrap rather than clamp: 2^31 ms gives INT32_MIN.
 */
#include "engine/time_units.h"

int32_t TotalTimeMilliseconds(int64_t durationMicroseconds)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(durationMicroseconds / 1000)));
}
