#include "platform/clock.h"

#include <windows.h>

namespace {

// The performance counter in units per second: runs at a fixed rate from
// boot and never goes back, unlike the time of day; GetTickCount would tick
// only every 10 to 16 ms. Both calls always succeed on Windows XP and later.
unsigned long long CounterIn(unsigned long long unitsPerSecond)
{
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const auto ticksPerSecond = static_cast<unsigned long long>(frequency.QuadPart);
    const auto ticks = static_cast<unsigned long long>(counter.QuadPart);
    // Split into whole seconds and the rest so that the product cannot
    // overflow however long the machine has been up.
    return ticks / ticksPerSecond * unitsPerSecond + ticks % ticksPerSecond * unitsPerSecond / ticksPerSecond;
}

} // namespace

int32_t WallClockMilliseconds()
{
    return static_cast<int32_t>(static_cast<uint32_t>(CounterIn(1000u)));
}

int64_t WallClockMicroseconds()
{
    return static_cast<int64_t>(CounterIn(1000000u));
}
