#include "platform/lock.h"

#include <windows.h>

#include <new>

// A critical section spins the given number of times on a contended lock
// (on machines with more than one processor) before it waits in the kernel.
// It would also let its holder take it again; nothing in the library does,
// and the POSIX builds, whose mutex does not allow it, are where that is
// checked.
namespace {
static_assert(sizeof(CRITICAL_SECTION) <= kPlatformLockBytes && alignof(CRITICAL_SECTION) <= 8,
              "a critical section fits the lock's room");

CRITICAL_SECTION* Native(void* storage)
{
    return static_cast<CRITICAL_SECTION*>(storage);
}
} // namespace

PlatformLock::PlatformLock(int systemSpinCount)
{
    // The top bits of the count are flags on some Windows versions; keep them
    // clear.
    const DWORD spins = systemSpinCount > 0 ? static_cast<DWORD>(systemSpinCount) & 0x00FFFFFFu : 0u;
    if (!InitializeCriticalSectionAndSpinCount(Native(m_native), spins)) {
        throw std::bad_alloc();
    }
}

PlatformLock::~PlatformLock()
{
    DeleteCriticalSection(Native(m_native));
}

void PlatformLock::Lock() NO_THREAD_SAFETY_ANALYSIS
{
    EnterCriticalSection(Native(m_native));
}

// The critical section spins by itself, as often as it was made to.
void SpinningLock::Lock() NO_THREAD_SAFETY_ANALYSIS
{
    PlatformLock::Lock();
}

bool PlatformLock::TryLock() NO_THREAD_SAFETY_ANALYSIS
{
    return TryEnterCriticalSection(Native(m_native)) != 0;
}

void PlatformLock::Unlock() NO_THREAD_SAFETY_ANALYSIS
{
    LeaveCriticalSection(Native(m_native));
}
