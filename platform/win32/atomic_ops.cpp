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
