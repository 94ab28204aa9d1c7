// The one way the tests read what the library keeps private: a friend of the
// classes whose fields they check, which reads each field as its own lock
// guards it. Only the INTERNAL test binaries, which link the library's
// objects, include it.
#pragma once

#include <cstdint>

#include "engine/packet_queue.h"
#include "engine/player_context.h"
#include "platform/lock.h"

class TestInspector {
  public:
    // The packet queue holds no record: neither a head nor a tail.
    static bool QueueEmpty(PacketQueue& queue)
    {
        ScopedLock hold(queue.m_mutex);
        return queue.m_first == nullptr && queue.m_last == nullptr;
    }
    // The queue refuses records until a start.
    static bool QueueAborted(PacketQueue& queue)
    {
        ScopedLock hold(queue.m_mutex);
        return queue.m_abortRequest != 0;
    }
    // The duration gate's threshold, in ticks of the stream.
    static int32_t QueueMinDuration(PacketQueue& queue)
    {
        ScopedLock hold(queue.m_mutex);
        return queue.m_minDuration;
    }

    // The player's reader has read the end of the source.
    static bool EndRead(const CPlayerContext& player) { return !player.m_endPhase.Is(EndPhase::Playing); }
};
