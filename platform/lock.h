// A mutual-exclusion lock that spins a while before it blocks. It is
// recursive: the thread that holds it may take it again, and must release it
// as often as it took it.
#pragma once

#include <cstddef>

// Room for the system's lock object, which each platform's source checks it
// fits: a pthread mutex or a critical section takes 40 bytes on a 64-bit
// system and 24 on a 32-bit one.
constexpr size_t kPlatformLockBytes = sizeof(void*) == 8 ? 40 : 24;

class PlatformLock {
  public:
    // spinCount: how many times Lock tries to take a contended lock before
    // the thread blocks. Throws std::bad_alloc when the lock cannot be made.
    explicit PlatformLock(int spinCount = 0);
    ~PlatformLock();
    PlatformLock(const PlatformLock&) = delete;
    PlatformLock& operator=(const PlatformLock&) = delete;

    void Lock();
    bool TryLock();
    void Unlock();

    // The system's lock object, for PlatformCondition.
    void* NativeHandle() { return m_native; }

  private:
    // Kept in place: a player holds several locks, and an idle player should
    // cost little more than its own allocation.
    alignas(8) unsigned char m_native[kPlatformLockBytes];
    int m_spinCount;
};

// Holds a PlatformLock for the lifetime of the scope.
class ScopedLock {
  public:
    explicit ScopedLock(PlatformLock& lock) : m_lock(lock) { m_lock.Lock(); }
    ~ScopedLock() { m_lock.Unlock(); }
    ScopedLock(const ScopedLock&) = delete;
    ScopedLock& operator=(const ScopedLock&) = delete;

  private:
    PlatformLock& m_lock;
};
