#include "engine/transport_guard.h"

#include "audio/audio_device.h"
#include "audio/device_thread.h"
#include "engine/player_context.h"
#include "engine/thread_role.h"

namespace {
// Its address tells the threads apart.
thread_local char t_threadToken;

bool NeverGiveUp(const CPlayerContext&)
{
    return false;
}
bool DeviceClosing(const CPlayerContext&)
{
    return AudioDeviceClosing();
}
bool ReaderAskedToEnd(const CPlayerContext& player)
{
    return player.m_abortReads.load();
}
} // namespace

bool TransportLock::Acquire(const CPlayerContext& player, GiveUp giveUp)
{
    ScopedLock hold(m_guard);
    for (;;) {
        const void* owner = m_owner.load();
        if (owner == nullptr || owner == &t_threadToken) {
            m_owner = &t_threadToken;
            ++m_depth;
            return true;
        }
        if (giveUp(player)) {
            return false;
        }
        m_released.Wait(m_guard);
    }
}

bool TransportLock::TryAcquire()
{
    ScopedLock hold(m_guard);
    const void* owner = m_owner.load();
    if (owner != nullptr && owner != &t_threadToken) {
        return false;
    }
    m_owner = &t_threadToken;
    ++m_depth;
    return true;
}

void TransportLock::Release()
{
    {
        ScopedLock hold(m_guard);
        if (--m_depth > 0) {
            return;
        }
        m_owner = nullptr;
    }
    m_released.NotifyAll();
}

void TransportLock::WakeWaiters()
{
    {
        ScopedLock hold(m_guard); // a waiter between its question and its wait is not missed
    }
    m_released.NotifyAll();
}

bool TransportLock::HeldByCurrentThread() const
{
    return m_owner.load() == &t_threadToken;
}

TransportGuard::TransportGuard(CPlayerContext& player, TransportWait wait) : m_player(player)
{
    TransportLock& lock = player.m_transportLock;
    if (wait == TransportWait::TryOnly) {
        m_held = lock.TryAcquire();
        return;
    }
    TransportLock::GiveUp giveUp = &NeverGiveUp;
    if (OnAudioDeviceThread()) {
        giveUp = &DeviceClosing;
    } else if (ReaderThreadPlayer() == &player) {
        giveUp = &ReaderAskedToEnd;
    }
    if (wait == TransportWait::CuttingOff) {
        ++player.m_cutOffRequests;
    }
    m_held = lock.Acquire(player, giveUp);
    if (wait == TransportWait::CuttingOff) {
        --player.m_cutOffRequests;
    }
}

TransportGuard::~TransportGuard()
{
    if (m_held) {
        m_player.m_transportLock.Release();
    }
}
