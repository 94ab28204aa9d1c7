// A mutual-exclusion lock that spins a while before it blocks. It is
// recursive: the thread that holds it may take it again, and must release it
// as often as it took it.
#pragma once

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
    void* NativeHandle();

  private:
    struct Impl;
    Impl* m_impl;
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
