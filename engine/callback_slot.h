// One host callback with its user value. The pair is replaced and read as
// one, so no thread ever calls a new function with an old user value or the
// reverse. The lock is held only for copying two pointers.
#pragma once

#include "platform/lock.h"

template <typename Function> class CallbackSlot {
  public:
    struct Pair {
        Function function = nullptr;
        void* userData = nullptr;
    };

    void Set(Function function, void* userData)
    {
        ScopedLock hold(m_lock);
        m_pair.function = function;
        m_pair.userData = userData;
    }

    Pair Get() const
    {
        ScopedLock hold(m_lock);
        return m_pair;
    }

  private:
    mutable PlatformLock m_lock{kSpinCount};
    Pair m_pair;

    static constexpr int kSpinCount = 4000;
};
