// Holds a player's transport lock for the length of an operation.
//
// How the lock is taken depends on the calling thread, because some holders
// wait for the player's own threads:
//   - a host thread waits for it;
//   - the audio device's thread waits for it unless the device is being
//     closed: the closing holder waits in SDL for the very callback this
//     thread is running, and the call is then refused;
//   - the player's reader thread tries until it gets it or is asked to quit,
//     since a holder that asked it to quit waits for it to end.
// These rules hold during a teardown too, since the tearing-down thread may
// be waiting for those threads.
// The lock is recursive, so a callback that calls back into the player from
// inside an operation gets it again.
#pragma once

class CPlayerContext;

class TransportGuard {
public:
    explicit TransportGuard(CPlayerContext& player);
    ~TransportGuard();
    TransportGuard(const TransportGuard&) = delete;
    TransportGuard& operator=(const TransportGuard&) = delete;

    // False when the lock could not be had; the operation is then refused.
    bool Held() const { return m_held; }

private:
    CPlayerContext& m_player;
    bool m_held = false;
};
