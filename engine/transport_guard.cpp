#include "engine/transport_guard.h"

#include "audio/audio_device.h"
#include "engine/player_context.h"
#include "engine/thread_role.h"
#include "platform/clock.h"

TransportGuard::TransportGuard(CPlayerContext& player) : m_player(player)
{
    PlatformLock& lock = player.m_transportLock;
    if (OnAudioDeviceThread()) {
        while (!(m_held = lock.TryLock()) && !AudioDeviceClosing()) {
            SleepMilliseconds(1);
        }
    } else if (ReaderThreadPlayer() == &player) {
        while (!(m_held = lock.TryLock()) && player.m_quit == 0) {
            SleepMilliseconds(1);
        }
    } else {
        lock.Lock();
        m_held = true;
    }
}

TransportGuard::~TransportGuard()
{
    if (m_held) {
        m_player.m_transportLock.Unlock();
    }
}
