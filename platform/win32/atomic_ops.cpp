#include "platform/atomic_ops.h"

#include <windows.h>

// The Interlocked functions are full memory barriers, as sequential
// consistency asks. LONG and int32_t have the same size on Windows.
static_assert(sizeof(LONG) == sizeof(int32_t), "LONG is 32 bits");

int32_t AtomicIncrement(volatile int32_t* target)
{
    // InterlockedIncrement wraps from LONG_MAX to LONG_MIN.
    return InterlockedIncrement(reinterpret_cast<volatile LONG*>(target));
}

int32_t AtomicCompareExchange(volatile int32_t* target, int32_t exchange, int32_t comparand)
{
    return InterlockedCompareExchange(reinterpret_cast<volatile LONG*>(target), exchange, comparand);
}

int32_t AtomicExchange(volatile int32_t* target, int32_t value)
{
    return InterlockedExchange(reinterpret_cast<volatile LONG*>(target), value);
}
