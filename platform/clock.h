// Time services: a pause of the calling thread and a wall clock.
#pragma once

#include <cstdint>

// Suspends the calling thread for about this many milliseconds.
void SleepMilliseconds(int milliseconds);

// Milliseconds of real time elapsed since a fixed starting point, wrapping in
// 32 bits; differences of two readings are meaningful as 32-bit signed values.
int32_t WallClockMilliseconds();
