#include "platform/semaphore.h"

#include <semaphore.h>

#include <cerrno>
#include <new>

#include "platform/forked_child.h"

// An unnamed POSIX semaphore of this process: sem_post is a plain atomic
// add and a wake-up in the kernel, safe even from a signal handler.
namespace {
static_assert(sizeof(sem_t) <= kPlatformSemaphoreBytes && alignof(sem_t) <= 8,
              "a POSIX semaphore fits the semaphore's room");

sem_t* Native(void* storage)
{
    return static_cast<sem_t*>(storage);
}
} // namespace

PlatformSemaphore::PlatformSemaphore()
{
    if (sem_init(Native(m_native), 0, 0) != 0) {
        throw std::bad_alloc();
    }
}

PlatformSemaphore::~PlatformSemaphore()
{
    // In a forked child a thread of the parent may have been waiting on it.
    if (!InForkedChild()) {
        sem_destroy(Native(m_native));
    }
}

void PlatformSemaphore::Post()
{
    sem_post(Native(m_native));
}

void PlatformSemaphore::Wait()
{
    // A signal handled on this thread interrupts the wait: wait again.
    while (sem_wait(Native(m_native)) != 0 && errno == EINTR) {
    }
}
