#include "engine/player_context.h"

#include "audio/audio_device.h"
#include "audio/device_thread.h"
#include "engine/live_players.h"
#include "engine/thread_role.h"
#include "engine/time_units.h"
#include "platform/clock.h"

CPlayerContext::CPlayerContext()
{
    TheLivePlayers().Add();
}

CPlayerContext::~CPlayerContext()
{
    // The queue (flushed with its mutex and condition) and then the format
    // lock go with the members, after Close has ended every thread that
    // could touch them.
    Close();
    // A device callback that closed this player from inside it (a play-time
    // callback calling PlayerClose) may still be returning through it.
    WaitForHandedOverCloses();
    TheLivePlayers().Remove();
}

void CPlayerContext::SetState(int32_t state)
{
    if (m_state.exchange(state) == state) {
        return;
    }
    m_reports.ReportState(state);
}

void CPlayerContext::SetPreloadBufferKB(int32_t kibibytes)
{
    m_settings.SetPreloadBufferKB(kibibytes);
    WakeReader();
}

int32_t CPlayerContext::BufferedTimeMs()
{
    return TicksToMilliseconds(m_packetQueue.QueuedDuration(), m_source.TimeBase());
}

void CPlayerContext::DeferTeardown(TeardownOwner owner)
{
    m_deferredTeardown = owner;
    // Nothing more is read or decoded for a player that is going away.
    m_quit = 1;
}

bool CPlayerContext::TakePacket(AVPacket& packet, PacketKind& kind, uint64_t& flushCount)
{
    if (m_packetQueue.Get(packet, &kind, &flushCount) <= 0) {
        NoteShortOfData();
        return false;
    }
    m_shortOfData = false;
    WakeReaderIfRoomMade();
    return true;
}

// Playing and short of data, not at the end: at the start, or once the
// queue has played dry, its gate holds the decoder back until the time
// buffering has filled.
// Once that has lasted kWaitReportedAfterMs, the host hears of the wait,
// once: a queue that fills again at once is no wait. What a callback did
// meanwhile does not matter here, as nothing is decoded after this.
void CPlayerContext::NoteShortOfData()
{
    if (m_state != PLAYER_STATE_PLAYING || m_quit != 0 || !m_endPhase.Is(EndPhase::Playing)) {
        m_shortOfData = false;
        return;
    }
    const int32_t now = WallClockMilliseconds();
    if (!m_shortOfData) {
        m_shortOfData = true;
        m_shortOfDataSince = now;
    }
    const auto shortForMs =
        static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(m_shortOfDataSince));
    if (!m_waitingForData && shortForMs >= kWaitReportedAfterMs) {
        m_waitingForData = true;
        m_reports.ReportBuffering(1, m_quit, m_sourceGeneration);
    }
}

int32_t CPlayerContext::HeardTimeMs() const
{
    return Heard().HeardMs(WallClockMicroseconds());
}

void CPlayerContext::ResetPositions()
{
    m_reports.ResetPlayTime();
    Heard().Reset();
}

// The reader holds back for the preload limit: wake it once a quarter of
// the limit has drained, so that it reads a run of packets per wake-up
// instead of one, while three quarters of the limit stay queued.
void CPlayerContext::WakeReaderIfRoomMade()
{
    if (!m_reader.WaitsForRoom()) {
        return;
    }
    const int64_t limit = static_cast<int64_t>(m_settings.PreloadBufferKB()) * 1024;
    const int64_t lowWater = limit - limit / 4;
    if (limit == 0 || m_packetQueue.ByteSize() <= lowWater) {
        WakeReader();
    }
}

// A host callback may have dropped the last reference meanwhile; the
// teardown waited until nothing in the device callback used the player.
void CPlayerContext::OnDeviceCallbackReturned()
{
    if (DeferredTeardownOwner() == TeardownOwner::DeviceThread) {
        TearDownOnServiceThread(this);
    }
}

void TearDownOnServiceThread(CPlayerContext* player)
{
    player->DeferTeardown(CPlayerContext::TeardownOwner::ServiceThread);
    auto tearDown = [](void* argument) { delete static_cast<CPlayerContext*>(argument); };
    if (!HandOverToDeviceService(tearDown, player)) {
        // Another teardown has not been taken yet. Never here: the teardown
        // closes the device, which waits for this very callback. The player
        // keeps the device, which plays silence for it, and the next
        // callback's return tries again.
        player->DeferTeardown(CPlayerContext::TeardownOwner::DeviceThread);
    }
}

void ReleasePlayer(CPlayerContext* player)
{
    if (ReaderThreadPlayer() == player) {
        player->DeferTeardown(CPlayerContext::TeardownOwner::ReaderThread);
    } else if (DeviceCallbackClient() == player) {
        player->DeferTeardown(CPlayerContext::TeardownOwner::DeviceThread);
    } else {
        delete player;
    }
}
