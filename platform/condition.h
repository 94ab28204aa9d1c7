// A condition variable used with a PlatformLock: a thread waits on it, with
// the lock held once, until another thread that changed what it waits for
// wakes it. Waiters always re-check what they wait for after waking, since a
// wake can be spurious or meant for another waiter.
#pragma once

#include "platform/lock.h"

// Room for the system's condition object, which each platform's source
// checks it fits.
constexpr size_t kPlatformConditionBytes = 48;

class PlatformCondition {
  public:
    PlatformCondition(); // throws std::bad_alloc when it cannot be made
    ~PlatformCondition();
    PlatformCondition(const PlatformCondition&) = delete;
    PlatformCondition& operator=(const PlatformCondition&) = delete;

    // Releases lock (held exactly once by the caller), waits and takes it
    // again.
    void Wait(PlatformLock& lock) REQUIRES(lock);
    // As Wait, for at most this many milliseconds. False when the time ran
    // out.
    bool WaitFor(PlatformLock& lock, int milliseconds) REQUIRES(lock);
    // Wakes every waiting thread.
    void NotifyAll();

  private:
    // Kept in place, as the lock's object is.
    alignas(8) unsigned char m_native[kPlatformConditionBytes];
};
