#include "engine/transport_guard.h"

#include "audio/audio_device.h"
#include "audio/device_thread.h"
#include "engine/live_players.h"
#include "engine/player_context.h"
#include "engine/thread_role.h"

namespace {
// Its address tells the threads apart; it says which transport lock the
// thread waits for, if any (under the live players' TransportWaitsLock).
struct ThreadToken {
    const TransportLock* waitingFor = nullptr;
};
thread_local ThreadToken t_threadToken;

// More holders in a row than a host can have threads calling across its
// players: a walk that long has met a circle that does not pass through
// this thread, which cannot form, and stops.
constexpr int kMaxWaitChain = 256;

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
    return player.Cancellation().CutOffNow(CancelTarget::Reader);
}
} // namespace

bool TransportLock::Acquire(const CPlayerContext& player, GiveUp giveUp)
{
    ScopedLock hold(m_guard);
    for (;;) {
        const void* owner = m_owner.load();
        if (owner == nullptr || owner == &t_threadToken) {
            SetOwner(&t_threadToken);
            StopWaiting();
            ++m_depth;
            return true;
        }
        if (giveUp(player) || !StartWaiting()) {
            StopWaiting();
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
    SetOwner(&t_threadToken);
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
        SetOwner(nullptr);
    }
    m_released.NotifyAll();
}

void TransportLock::SetOwner(const void* owner)
{
    ScopedLock waits(TheLivePlayers().TransportWaitsLock());
    m_owner = owner;
}

// Follows the holders from this lock: its holder, the lock that holder
// waits for, that lock's holder, and so on. Owners and waits change only
// under the one lock held here, so of two threads that would close a circle
// the second to mark its wait sees it. A holder holds its lock until it
// has left the operation, and a waiter keeps its player alive, so each
// token and lock met is alive.
bool TransportLock::StartWaiting() const
{
    ScopedLock waits(TheLivePlayers().TransportWaitsLock());
    const TransportLock* lock = this;
    for (int step = 0; lock != nullptr && step < kMaxWaitChain; ++step) {
        const auto* holder = static_cast<const ThreadToken*>(lock->m_owner.load());
        if (holder == &t_threadToken) {
            return false;
        }
        lock = holder != nullptr ? holder->waitingFor : nullptr;
    }
    t_threadToken.waitingFor = this;
    return true;
}

void TransportLock::StopWaiting()
{
    ScopedLock waits(TheLivePlayers().TransportWaitsLock());
    t_threadToken.waitingFor = nullptr;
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
        CancelToken::CutOff cuttingOff(player.Cancellation(), CancelTarget::TransportHolder);
        m_held = lock.Acquire(player, giveUp);
    } else {
        m_held = lock.Acquire(player, giveUp);
    }
}

TransportGuard::~TransportGuard()
{
    if (m_held) {
        m_player.m_transportLock.Release();
    }
}
