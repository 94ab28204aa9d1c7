/*
 * Reads the monotonic steady clock, which changes to the system time never move.
 */
#include "platform/clock.h"

#include <chrono>

int32_t WallClockMilliseconds()
{
    const auto elapsed = std::chrono::steady_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    // Keeps the low 32 bits: 2147483648 ms reads as -2147483648.
    return static_cast<int32_t>(static_cast<uint32_t>(ms));
}

int64_t WallClockMicroseconds()
{
    const auto elapsed = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(elapsed).count();
}
