#include "platform/lock.h"

#include <pthread.h>

#include <cstdlib>
#include <new>

namespace {
static_assert(sizeof(pthread_mutex_t) <= kPlatformLockBytes && alignof(pthread_mutex_t) <= 8,
              "a pthread mutex fits the lock's room");

pthread_mutex_t* Native(void* storage)
{
    return static_cast<pthread_mutex_t*>(storage);
}
} // namespace

// A pthread mutex does not spin by itself: SpinningLock spins for it. Debug
// builds (the sanitizer runs among them) check the mutex, so that a thread
// taking a lock it holds stops the process at once instead of hanging.
#ifdef NDEBUG
constexpr int kMutexType = PTHREAD_MUTEX_NORMAL;
#else
constexpr int kMutexType = PTHREAD_MUTEX_ERRORCHECK;
#endif

PlatformLock::PlatformLock(int /*systemSpinCount*/)
{
    pthread_mutexattr_t attributes;
    bool made = pthread_mutexattr_init(&attributes) == 0;
    made = made && pthread_mutexattr_settype(&attributes, kMutexType) == 0 &&
           pthread_mutex_init(Native(m_native), &attributes) == 0;
    pthread_mutexattr_destroy(&attributes);
    if (!made) {
        throw std::bad_alloc();
    }
}

PlatformLock::~PlatformLock()
{
    pthread_mutex_destroy(Native(m_native));
}

void PlatformLock::Lock() NO_THREAD_SAFETY_ANALYSIS
{
    if (pthread_mutex_lock(Native(m_native)) != 0) {
        std::abort(); // taken again by its holder: a checked mutex says so
    }
}

void SpinningLock::Lock() NO_THREAD_SAFETY_ANALYSIS
{
    for (int attempt = 0; attempt < m_spinCount; ++attempt) {
        if (TryLock()) {
            return;
        }
    }
    PlatformLock::Lock();
}

bool PlatformLock::TryLock() NO_THREAD_SAFETY_ANALYSIS
{
    return pthread_mutex_trylock(Native(m_native)) == 0;
}

void PlatformLock::Unlock() NO_THREAD_SAFETY_ANALYSIS
{
    pthread_mutex_unlock(Native(m_native));
}
