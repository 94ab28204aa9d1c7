#include "engine/player_context.h"

#include "audio/audio_device.h"
#include "engine/library_thread.h"
#include "engine/thread_role.h"

namespace {
// Players constructed and not yet torn down, wherever they are; the last
// teardown wakes WaitUntilNoPlayerLives.
// Made when the library is loaded, so they outlive the teardowns that the
// exit handler runs at the unload.
std::atomic<int> g_livePlayers{0};
PlatformLock g_livePlayersLock;
PlatformCondition g_lastPlayerGone;
} // namespace

void WaitUntilNoPlayerLives()
{
    ScopedLock hold(g_livePlayersLock);
    while (g_livePlayers.load() > 0) {
        g_lastPlayerGone.Wait(g_livePlayersLock);
    }
}

CPlayerContext::CPlayerContext()
{
    av_channel_layout_default(&m_targetChannelLayout, m_targetChannels);
    ++g_livePlayers;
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
    av_channel_layout_uninit(&m_targetChannelLayout);
    ScopedLock hold(g_livePlayersLock);
    if (--g_livePlayers == 0) {
        g_lastPlayerGone.NotifyAll();
    }
}

void CPlayerContext::SetState(int32_t state)
{
    if (m_state.exchange(state) == state) {
        return;
    }
    const auto callback = m_stateCallback.Get();
    if (callback.function != nullptr) {
        callback.function(m_playerHandle.load(), state, callback.userData);
    }
}

void CPlayerContext::DeferTeardown(TeardownOwner owner)
{
    m_deferredTeardown = owner;
    // Nothing more is read or decoded for a player that is going away.
    m_quit = 1;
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
    } else if (DeviceCallbackPlayer() == player) {
        player->DeferTeardown(CPlayerContext::TeardownOwner::DeviceThread);
    } else {
        delete player;
    }
}
