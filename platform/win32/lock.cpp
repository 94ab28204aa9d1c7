#include "platform/lock.h"

#include <windows.h>

#include <new>

// A critical section is recursive, and spins the given number of times on a
// contended lock (on machines with more than one processor) before it waits
// in the kernel.
struct PlatformLock::Impl {
    CRITICAL_SECTION section;
};

PlatformLock::PlatformLock(int spinCount) : m_impl(new Impl), m_spinCount(spinCount)
{
    // The top bits of the count are flags on some Windows versions; keep them
    // clear.
    const DWORD spins = spinCount > 0 ? static_cast<DWORD>(spinCount) & 0x00FFFFFFu : 0u;
    if (!InitializeCriticalSectionAndSpinCount(&m_impl->section, spins)) {
        delete m_impl;
        throw std::bad_alloc();
    }
}

PlatformLock::~PlatformLock()
{
    DeleteCriticalSection(&m_impl->section);
    delete m_impl;
}

void PlatformLock::Lock()
{
    EnterCriticalSection(&m_impl->section);
}

bool PlatformLock::TryLock()
{
    return TryEnterCriticalSection(&m_impl->section) != 0;
}

void PlatformLock::Unlock()
{
    LeaveCriticalSection(&m_impl->section);
}

void* PlatformLock::NativeHandle()
{
    return &m_impl->section;
}
