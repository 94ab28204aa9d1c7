// The transport lock of a player, and the guard that holds it for the length
// of an operation (Open, Close, Play, Stop, Pause, Seek, the end of the
// stream).
//
// How the lock is waited for depends on the calling thread, because some
// holders wait for the player's own threads:
//   - a host thread waits for it;
//   - the audio device's thread waits for it unless the device is being
//     closed: the closing holder waits in SDL for the very callback this
//     thread is running, and the call is then refused;
//   - the player's reader thread waits for it unless it is asked to end,
//     since a holder that asked it to end waits for it.
// A guard that cuts off holds a cut-off of the holder's calls in the
// player's cancel token while it waits: a seek or open blocked on the
// network gives up at once, and the lock comes free promptly.
// The lock is recursive, by its owner and depth, because re-entry needs it:
// a state callback may call a transport export of its own player from
// inside an operation (PlayerStop from the STOPPED report, PlayerPlay from
// a Close's), and Open closes what it half opened. Waiting is on a
// condition, never by polling.
// A state callback may also call another player's transport while its own
// player's lock is held, and that player's holder may be doing the same
// the other way round: a wait that would close such a circle of threads,
// each holding a lock the next one waits for, gives up instead.
#pragma once

#include <atomic>

#include "platform/condition.h"
#include "platform/lock.h"

class CPlayerContext;

class TransportLock {
  public:
    using GiveUp = bool (*)(const CPlayerContext& player);

    // Takes the lock. While another thread holds it, waits until it is
    // released; gives up (false) as soon as giveUp answers true, asked before
    // each wait and again whenever the lock is released or WakeWaiters runs,
    // and when the holder waits, itself or through others, for a transport
    // lock that this thread holds.
    bool Acquire(const CPlayerContext& player, GiveUp giveUp);
    // Takes the lock only if it is free or already held by this thread.
    bool TryAcquire();
    void Release();
    // Makes waiters ask their give-up question again.
    void WakeWaiters();
    bool HeldByCurrentThread() const;

  private:
    void SetOwner(const void* owner);
    // Marks the calling thread as waiting for this lock; false, and not
    // marked, when that wait would close a circle.
    bool StartWaiting() const;
    static void StopWaiting();

    PlatformLock m_guard;
    PlatformCondition m_released;
    // The holder's thread token; written under m_guard and the live
    // players' TransportWaitsLock.
    std::atomic<const void*> m_owner{nullptr};
    int m_depth = 0; // guarded by m_guard
};

enum class TransportWait {
    UntilFree,  // wait for the holder to finish
    CuttingOff, // cut the holder's blocked network call off, then wait
    TryOnly,    // take the lock only if it is free now
};

class TransportGuard {
  public:
    explicit TransportGuard(CPlayerContext& player, TransportWait wait = TransportWait::UntilFree);
    ~TransportGuard();
    TransportGuard(const TransportGuard&) = delete;
    TransportGuard& operator=(const TransportGuard&) = delete;

    // False when the lock could not be had; the operation is then refused.
    bool Held() const { return m_held; }

  private:
    CPlayerContext& m_player;
    bool m_held = false;
};
