#include "platform/atomic_ops.h"

int32_t AtomicIncrement(volatile int32_t* target)
{
    // Unsigned arithmetic so that the wrap past INT32_MAX is defined.
    return static_cast<int32_t>(
        __atomic_add_fetch(reinterpret_cast<volatile uint32_t*>(target), 1u, __ATOMIC_SEQ_CST));
}

int32_t AtomicCompareExchange(volatile int32_t* target, int32_t exchange, int32_t comparand)
{
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}

int32_t AtomicExchange(volatile int32_t* target, int32_t value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
