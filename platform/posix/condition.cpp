#include "platform/condition.h"

#include <chrono>
#include <condition_variable>

// The lock is recursive, so the condition is the general kind that waits with
// any lock: it calls the lock's own Lock and Unlock.
struct PlatformCondition::Impl {
    std::condition_variable_any condition;
};

namespace {
// What std::condition_variable_any expects of a lock.
struct LockAdapter {
    PlatformLock& platformLock;
    void lock() { platformLock.Lock(); }
    void unlock() { platformLock.Unlock(); }
};
} // namespace

PlatformCondition::PlatformCondition() : m_impl(new Impl) {}

PlatformCondition::~PlatformCondition()
{
    delete m_impl;
}

void PlatformCondition::Wait(PlatformLock& lock)
{
    LockAdapter adapter{lock};
    m_impl->condition.wait(adapter);
}

bool PlatformCondition::WaitFor(PlatformLock& lock, int milliseconds)
{
    LockAdapter adapter{lock};
    return m_impl->condition.wait_for(adapter,
                                      std::chrono::milliseconds(milliseconds > 0 ? milliseconds : 0)) ==
           std::cv_status::no_timeout;
}

void PlatformCondition::NotifyAll()
{
    m_impl->condition.notify_all();
}
