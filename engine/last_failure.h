// Why the last open or seek of a player failed, or why its stream ended: a
// reason of the public header (PLAYER_REASON_*) and its detail.
//
// Threads and guards: stored by the transport lock holder (open, seek) and
// by the audio device's thread as it reports the end; read by any host
// thread. The pair is one atomic value, so that a reader never sees the
// reason of one failure with the detail of another.
#pragma once

#include <atomic>
#include <cstdint>

#include "api/velqo_player.h"

struct FailureReason {
    int32_t reason = PLAYER_REASON_NONE;
    int32_t detail = 0;
};

class LastFailure {
  public:
    void Store(FailureReason failure)
    {
        m_packed = (static_cast<uint64_t>(static_cast<uint32_t>(failure.reason)) << 32) |
                   static_cast<uint32_t>(failure.detail);
    }
    FailureReason Load() const
    {
        const uint64_t packed = m_packed;
        return {static_cast<int32_t>(static_cast<uint32_t>(packed >> 32)),
                static_cast<int32_t>(static_cast<uint32_t>(packed))};
    }

  private:
    std::atomic<uint64_t> m_packed{0};
};
