#include "engine/player_context.h"

#include "audio/audio_device.h"
#include "audio/device_thread.h"
#include "engine/live_players.h"
#include "engine/thread_role.h"
#include "platform/clock.h"
#include "platform/library_thread.h"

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

void CPlayerContext::DeferTeardown(TeardownOwner owner)
{
    m_deferredTeardown = owner;
    // Nothing more is read or decoded for a player that is going away.
    m_quit = 1;
}

bool CPlayerContext::TakePacket(AVPacket& packet, PacketKind& kind, uint64_t& flushCount)
{
    if (m_packetQueue.Get(packet, &kind, &flushCount) <= 0) {
        return false;
    }
    WakeReaderIfRoomMade();
    return true;
}

int32_t CPlayerContext::HeardTimeMs() const
{
    return m_heardPosition.HeardMs(WallClockMicroseconds());
}

void CPlayerContext::ResetPositions()
{
    m_reports.ResetPlayTime();
    m_heardPosition.Reset();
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
        TearDownOnWorker(this);
    }
}

void TearDownOnWorker(CPlayerContext* player)
{
    player->DeferTeardown(CPlayerContext::TeardownOwner::WorkerThread);
    auto tearDown = [](void* argument) { delete static_cast<CPlayerContext*>(argument); };
    if (!StartLibraryThread(tearDown, player)) {
        delete player; // no thread to be had: here, then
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
