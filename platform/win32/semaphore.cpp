#include "platform/semaphore.h"

#include <windows.h>

#include <climits>
#include <new>

// A Windows semaphore object of this process, kept by its handle.
// ReleaseSemaphore only raises the count and readies a waiter.
namespace {
static_assert(sizeof(HANDLE) <= kPlatformSemaphoreBytes && alignof(HANDLE) <= 8,
              "a handle fits the semaphore's room");

HANDLE& Native(void* storage)
{
    return *static_cast<HANDLE*>(storage);
}
} // namespace

PlatformSemaphore::PlatformSemaphore()
{
    const HANDLE semaphore = CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr);
    if (semaphore == nullptr) {
        throw std::bad_alloc();
    }
    new (m_native) HANDLE(semaphore);
}

PlatformSemaphore::~PlatformSemaphore()
{
    CloseHandle(Native(m_native));
}

void PlatformSemaphore::Post()
{
    ReleaseSemaphore(Native(m_native), 1, nullptr);
}

void PlatformSemaphore::Wait()
{
    WaitForSingleObject(Native(m_native), INFINITE);
}
