// Interlocked operations on 32-bit integers, sequentially consistent.
#pragma once

#include <cstdint>

// Adds one and returns the new value (wrapping past INT32_MAX).
int32_t AtomicIncrement(volatile int32_t* target);
// Stores exchange when *target equals comparand; returns the previous value.
int32_t AtomicCompareExchange(volatile int32_t* target, int32_t exchange, int32_t comparand);
// Stores value and returns the previous value.
int32_t AtomicExchange(volatile int32_t* target, int32_t value);
