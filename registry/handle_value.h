// Conversions between a handle type and the 32-bit pattern of the registry's
// counter, and the unsigned order in which handles are kept.
#pragma once

#include <cstdint>
#include <type_traits>

template <typename HandleT> HandleT HandleFromCounter(int32_t value)
{
    const uintptr_t pattern = static_cast<uint32_t>(value);
    if constexpr (std::is_pointer_v<HandleT>) {
        return reinterpret_cast<HandleT>(pattern);
    } else {
        return static_cast<HandleT>(pattern);
    }
}

template <typename HandleT> uintptr_t HandleAsUnsigned(HandleT handle)
{
    if constexpr (std::is_pointer_v<HandleT>) {
        return reinterpret_cast<uintptr_t>(handle);
    } else {
        return static_cast<uintptr_t>(handle);
    }
}

struct UnsignedHandleLess {
    template <typename HandleT> bool operator()(HandleT left, HandleT right) const
    {
        return HandleAsUnsigned(left) < HandleAsUnsigned(right);
    }
};
