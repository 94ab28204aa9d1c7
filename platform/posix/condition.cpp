#include "platform/condition.h"

#include <pthread.h>
#include <time.h>

#include <new>

#include "platform/forked_child.h"

// The lock is a pthread mutex that the waiter holds, so waiting on it
// releases it. Time-outs are measured on the
// monotonic clock, which a change of the wall clock does not move.
namespace {
static_assert(sizeof(pthread_cond_t) <= kPlatformConditionBytes && alignof(pthread_cond_t) <= 8,
              "a pthread condition fits the condition's room");

pthread_cond_t* Native(void* storage)
{
    return static_cast<pthread_cond_t*>(storage);
}

pthread_mutex_t* NativeLock(PlatformLock& lock)
{
    return static_cast<pthread_mutex_t*>(lock.NativeHandle());
}
} // namespace

PlatformCondition::PlatformCondition()
{
    pthread_condattr_t attributes;
    bool made = pthread_condattr_init(&attributes) == 0;
    made = made && pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC) == 0 &&
           pthread_cond_init(Native(m_native), &attributes) == 0;
    pthread_condattr_destroy(&attributes);
    if (!made) {
        throw std::bad_alloc();
    }
}

PlatformCondition::~PlatformCondition()
{
    // In a forked child the condition may count waiters of the parent's
    // threads, which never come back: glibc's destroy would wait for them.
    if (!InForkedChild()) {
        pthread_cond_destroy(Native(m_native));
    }
}

void PlatformCondition::Wait(PlatformLock& lock)
{
    pthread_cond_wait(Native(m_native), NativeLock(lock));
}

bool PlatformCondition::WaitFor(PlatformLock& lock, int milliseconds)
{
    constexpr long kNanosecondsPerSecond = 1000000000L;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    const long wait = milliseconds > 0 ? milliseconds : 0;
    deadline.tv_sec += wait / 1000;
    deadline.tv_nsec += (wait % 1000) * 1000000L;
    if (deadline.tv_nsec >= kNanosecondsPerSecond) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= kNanosecondsPerSecond;
    }
    return pthread_cond_timedwait(Native(m_native), NativeLock(lock), &deadline) == 0;
}

void PlatformCondition::NotifyAll()
{
    pthread_cond_broadcast(Native(m_native));
}
