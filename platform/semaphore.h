// A counting semaphore: one thread sleeps in Wait until another posts. Post
// never blocks and allocates nothing, so that the audio device's thread may
// post from inside its callback.
#pragma once

#include <cstddef>

// Room for the system's semaphore object (a POSIX sem_t, or a Windows
// semaphore's handle), which each platform's source checks it fits.
constexpr size_t kPlatformSemaphoreBytes = 32;

class PlatformSemaphore {
  public:
    PlatformSemaphore(); // throws std::bad_alloc when it cannot be made
    ~PlatformSemaphore();
    PlatformSemaphore(const PlatformSemaphore&) = delete;
    PlatformSemaphore& operator=(const PlatformSemaphore&) = delete;

    // Adds one to the count, waking a waiter.
    void Post();
    // Waits until the count is above zero and takes one from it.
    void Wait();

  private:
    // Kept in place, as the lock's object is.
    alignas(8) unsigned char m_native[kPlatformSemaphoreBytes];
};
