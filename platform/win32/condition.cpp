#include "platform/condition.h"

#include <windows.h>

// A Windows condition variable sleeps on the lock's critical section, which
// the caller holds exactly once.
namespace {
static_assert(sizeof(CONDITION_VARIABLE) <= kPlatformConditionBytes && alignof(CONDITION_VARIABLE) <= 8,
              "a condition variable fits the condition's room");

CONDITION_VARIABLE* Native(void* storage)
{
    return static_cast<CONDITION_VARIABLE*>(storage);
}

CRITICAL_SECTION* NativeLock(PlatformLock& lock)
{
    return static_cast<CRITICAL_SECTION*>(lock.NativeHandle());
}
} // namespace

PlatformCondition::PlatformCondition()
{
    InitializeConditionVariable(Native(m_native));
}

// A Windows condition variable holds no resources.
PlatformCondition::~PlatformCondition() = default;

void PlatformCondition::Wait(PlatformLock& lock)
{
    SleepConditionVariableCS(Native(m_native), NativeLock(lock), INFINITE);
}

bool PlatformCondition::WaitFor(PlatformLock& lock, int milliseconds)
{
    return SleepConditionVariableCS(Native(m_native), NativeLock(lock),
                                    milliseconds > 0 ? static_cast<DWORD>(milliseconds) : 0) != 0;
}

void PlatformCondition::NotifyAll()
{
    WakeAllConditionVariable(Native(m_native));
}
