// One host callback with its user value. The pair is replaced and read as
// one, so no thread ever calls a new function with an old user value or the
// reverse. The lock, which a player's slots share, is handed to each call
// rather than kept in every slot, and is held only for copying two pointers.
#pragma once

#include "platform/lock.h"

template <typename Function> class CallbackSlot {
  public:
    struct Pair {
        Function function = nullptr;
        void* userData = nullptr;
    };

    CallbackSlot() = default;
    CallbackSlot(const CallbackSlot&) = delete;
    CallbackSlot& operator=(const CallbackSlot&) = delete;

    void Set(SpinningLock& lock, Function function, void* userData)
    {
        ScopedLock hold(lock);
        m_pair.function = function;
        m_pair.userData = userData;
    }

    Pair Get(SpinningLock& lock) const
    {
        ScopedLock hold(lock);
        return m_pair;
    }

  private:
    Pair m_pair;
};

// A hold of the slots' lock lasts two pointer copies: cheaper to spin a while
// for than to block on.
constexpr int kCallbackLockSpinCount = 4000;
