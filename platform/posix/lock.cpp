#include "platform/lock.h"

#include <mutex>
#include <new>

struct PlatformLock::Impl {
    std::recursive_mutex mutex;
};

PlatformLock::PlatformLock(int spinCount) : m_impl(new Impl), m_spinCount(spinCount) {}

PlatformLock::~PlatformLock()
{
    delete m_impl;
}

void PlatformLock::Lock()
{
    // Short holds (a map lookup, two pointer copies) are cheaper to wait
    // out by spinning than by a trip through the kernel.
    for (int attempt = 0; attempt < m_spinCount; ++attempt) {
        if (m_impl->mutex.try_lock()) {
            return;
        }
    }
    m_impl->mutex.lock();
}

bool PlatformLock::TryLock()
{
    return m_impl->mutex.try_lock();
}

void PlatformLock::Unlock()
{
    m_impl->mutex.unlock();
}

void* PlatformLock::NativeHandle()
{
    return &m_impl->mutex;
}
