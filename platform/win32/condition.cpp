#include "platform/condition.h"

#include <windows.h>

#include <new>

// A Windows condition variable sleeps on the lock's critical section, which
// the caller holds exactly once.
struct PlatformCondition::Impl {
    CONDITION_VARIABLE condition;
};

PlatformCondition::PlatformCondition() : m_impl(new Impl)
{
    InitializeConditionVariable(&m_impl->condition);
}

PlatformCondition::~PlatformCondition()
{
    delete m_impl;
}

void PlatformCondition::Wait(PlatformLock& lock)
{
    SleepConditionVariableCS(&m_impl->condition, static_cast<CRITICAL_SECTION*>(lock.NativeHandle()),
                             INFINITE);
}

bool PlatformCondition::WaitFor(PlatformLock& lock, int milliseconds)
{
    return SleepConditionVariableCS(&m_impl->condition, static_cast<CRITICAL_SECTION*>(lock.NativeHandle()),
                                    milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0) != 0;
}

void PlatformCondition::NotifyAll()
{
    WakeAllConditionVariable(&m_impl->condition);
}
