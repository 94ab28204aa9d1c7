// A mutual-exclusion lock, and one that spins a while before it blocks.
// Neither is recursive: no host callback runs under one, and no path takes
// one it holds. The one lock that a callback's re-entry needs, the
// transport's, counts its owner's depth itself (engine/transport_guard.h).
#pragma once

#include <cstddef>

#include "platform/thread_safety.h"

// Room for the system's lock object, which each platform's source checks it
// fits: a pthread mutex or a critical section takes 40 bytes on a 64-bit
// system and 24 on a 32-bit one.
constexpr size_t kPlatformLockBytes = sizeof(void*) == 8 ? 40 : 24;

class CAPABILITY("mutex") PlatformLock {
  public:
    // Throws std::bad_alloc when the lock cannot be made.
    PlatformLock() : PlatformLock(0) {}
    ~PlatformLock();
    PlatformLock(const PlatformLock&) = delete;
    PlatformLock& operator=(const PlatformLock&) = delete;

    void Lock() ACQUIRE();
    bool TryLock() TRY_ACQUIRE(true);
    void Unlock() RELEASE();

    // The system's lock object, for PlatformCondition.
    void* NativeHandle() { return m_native; }

  protected:
    // systemSpinCount: how often the system's own lock spins on a contended
    // lock before the thread blocks, where it can (a critical section).
    explicit PlatformLock(int systemSpinCount);

  private:
    // Kept in place: a player holds several locks, and an idle player should
    // cost little more than its own allocation.
    alignas(8) unsigned char m_native[kPlatformLockBytes];
};

// A lock that is only ever held for a few instructions (a map lookup, two
// pointer copies): a thread that finds it taken tries again up to spinCount
// times before it blocks, which is cheaper than a trip through the kernel.
// Only the spinning locks pay for the count.
class CAPABILITY("mutex") SpinningLock : public PlatformLock {
  public:
    explicit SpinningLock(int spinCount) : PlatformLock(spinCount), m_spinCount(spinCount) {}

    void Lock() ACQUIRE();

  private:
    // Lock's tries before it blocks, where the system's lock does not spin
    // by itself; a critical section has been given the count instead, so
    // the Windows build never reads it.
    [[maybe_unused]] int m_spinCount;
};

// Holds a lock, a PlatformLock or a SpinningLock, for the lifetime of the
// scope.
template <typename LockType> class SCOPED_CAPABILITY ScopedLock {
  public:
    explicit ScopedLock(LockType& lock) ACQUIRE(lock) : m_lock(lock) { m_lock.Lock(); }
    ~ScopedLock() RELEASE() { m_lock.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

  private:
    LockType& m_lock;
};
