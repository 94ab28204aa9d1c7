#include "platform/clock.h"

#include <windows.h>

int32_t WallClockMilliseconds()
{
    // The performance counter runs at a fixed rate from boot and never goes
    // back, unlike the time of day; GetTickCount would tick only every 10 to
    // 16 ms. Both calls always succeed on Windows XP and later.
    LARGE_INTEGER frequency;
    LARGE_INTEGER counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    const auto ticksPerSecond = static_cast<unsigned long long>(frequency.QuadPart);
    const auto ticks = static_cast<unsigned long long>(counter.QuadPart);
    // Split into whole seconds and the rest so that ticks * 1000 cannot
    // overflow however long the machine has been up.
    const unsigned long long ms =
        ticks / ticksPerSecond * 1000u + ticks % ticksPerSecond * 1000u / ticksPerSecond;
    return static_cast<int32_t>(static_cast<uint32_t>(ms));
}
