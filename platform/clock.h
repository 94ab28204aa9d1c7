// Time services: a wall clock. (Threads never pause for a time: they wait on
// the event they need, see condition.h.)
#pragma once

#include <cstdint>

// Milliseconds of real time elapsed since a fixed starting point, wrapping in
// 32 bits; differences of two readings are meaningful as 32-bit signed values.
int32_t WallClockMilliseconds();

// Microseconds of real time elapsed since the same kind of starting point,
// in 64 bits: fine enough to place a sample of audio, and never wrapping.
int64_t WallClockMicroseconds();
