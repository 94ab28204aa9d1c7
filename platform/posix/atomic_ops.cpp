#include "platform/atomic_ops.h"

int32_t AtomicIncrement(volatile int32_t* target)
{
    // Unsigned arithmetic so that the wrap past INT32_MAX is defined.
    return static_cast<int32_t>(
        __atomic_add_fetch(reinterpret_cast<volatile uint32_t*>(target), 1u, __ATOMIC_SEQ_CST));
}
