// Interlocked operations on 32-bit integers, sequentially consistent.
#pragma once

#include <cstdint>

// Adds one and returns the new value (wrapping past INT32_MAX).
int32_t AtomicIncrement(volatile int32_t* target);
