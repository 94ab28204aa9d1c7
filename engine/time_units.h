// Conversions between stream ticks, milliseconds and the integer widths the
// interface uses.
#pragma once

#include <cstdint>

// Truncates toward zero; a value outside the 32-bit range (or NaN) gives
// INT32_MIN, the marker of "no valid time".
int32_t TruncateToInt32OrMin(double value);

// Truncates toward zero and clamps to the 32-bit range; NaN gives 0.
int32_t ClampToInt32(double value);

// Truncates toward zero and clamps to the 64-bit range; NaN gives 0.
int64_t ClampToInt64(double value);

// ticks x time base (seconds per tick) x 1000, as a 32-bit time.
int32_t TicksToMilliseconds(int64_t ticks, double timeBase);

// A duration in microseconds as whole milliseconds: truncated toward zero in
// 64 bits, then the low 32 bits (so an unknown duration has no special case).
int32_t TotalTimeMilliseconds(int64_t durationMicroseconds);
