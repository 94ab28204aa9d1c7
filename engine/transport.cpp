// Play, Stop, Pause and Seek. The audio device, once started, keeps running
// until the source is closed; while no audio is due it plays silence.
#include "engine/player_context.h"

#include <SDL2/SDL_timer.h>

#include "engine/thread_role.h"
#include "engine/time_units.h"
#include "engine/transport_guard.h"
#include "platform/clock.h"
#include "engine/library_thread.h"

namespace {
constexpr Uint32 kReaderPollMs = 10;
} // namespace

int CPlayerContext::Play()
{
    TransportGuard guard(*this);
    if (!guard.Held() || m_state == PLAYER_STATE_CLOSED) {
        return PLAYER_ERR_STATE;
    }
    m_muteSteps = 0;
    m_muteOnStart = true;
    m_quit = 0;
    m_packetQueue.StartWithFlushMarker();
    StartAudioDevice(m_deviceClaim);
    if (m_readerIdle) {
        // Marked running before it starts, so that a Stop or teardown right
        // after this sees it and waits for it.
        m_readerIdle = false;
        if (!StartLibraryThread(&ReadThreadProc, this)) {
            m_readerIdle = true; // the next Play tries again
        }
    }
    SetState(PLAYER_STATE_PLAYING);
    return PLAYER_OK;
}

int CPlayerContext::Stop()
{
    TransportGuard guard(*this);
    if (!guard.Held() || m_state == PLAYER_STATE_CLOSED) {
        return PLAYER_ERR_STATE;
    }
    // The quit request goes first, so that nothing more is decoded or reported
    // while the state callback runs.
    m_quit = 1;
    m_playTimeMs = 0;
    SetState(PLAYER_STATE_STOPPED);
    if (m_state != PLAYER_STATE_STOPPED) {
        // The state callback played, paused or closed the player; what it
        // did stands.
        return PLAYER_OK;
    }
    EndReader();
    m_packetQueue.Abort();
    m_packetQueue.Flush();
    return Seek(0);
}

void CPlayerContext::EndReader()
{
    m_quit = 1;
    if (ReaderThreadPlayer() == this) {
        return; // called from the reader's own callback: it ends after it
    }
    // Cut off a read that blocks on a stalled source; the rewind that
    // follows a Stop must not be, so the flag goes again once the reader
    // has ended.
    m_abortReads = true;
    while (!m_readerIdle) {
        SDL_Delay(kReaderPollMs);
    }
    m_abortReads = false;
    ForgetReadError();
}

// A read that was cut off leaves its error on the input; the rewind and the
// next Play must not take it for a broken source.
void CPlayerContext::ForgetReadError()
{
    if (m_formatCtx != nullptr && m_formatCtx->pb != nullptr) {
        m_formatCtx->pb->error = 0;
    }
}

int CPlayerContext::Pause()
{
    TransportGuard guard(*this);
    if (!guard.Held() || m_state == PLAYER_STATE_CLOSED) {
        return PLAYER_ERR_STATE;
    }
    SetState(PLAYER_STATE_PAUSED);
    return PLAYER_OK;
}

int CPlayerContext::Seek(int32_t milliseconds)
{
    TransportGuard guard(*this);
    if (!guard.Held() || m_state == PLAYER_STATE_CLOSED) {
        return PLAYER_ERR_STATE;
    }
    // 64 bits: a late position in a fine time base does not fit in 32.
    const int64_t target = ClampToInt64(static_cast<double>(milliseconds) / 1000.0 / m_timeBase);
    LockFormatCuttingOffReads();
    ForgetReadError(); // a read cut off for this seek must not fail it
    m_seekStartClock = WallClockMilliseconds();
    m_seeking = true;
    const int sought = av_seek_frame(m_formatCtx, m_audioStreamIndex, target, AVSEEK_FLAG_BACKWARD);
    m_seeking = false;
    ForgetReadError(); // a seek given up must not break later reads
    m_muteSteps = 0;
    m_muteOnStart = true;
    m_packetQueue.Flush();
    m_packetQueue.PutFlushMarker();
    // Cleared while reads are still held off, so that the reader reads on
    // from the new position and an end read before the seek cannot linger.
    m_eof = 0;
    m_formatLock.Unlock();
    return sought < 0 ? PLAYER_ERR_MEDIA : PLAYER_OK;
}

void CPlayerContext::LockFormatCuttingOffReads()
{
    if (m_formatLock.TryLock()) {
        return;
    }
    // The reader holds the lock for a read, which may block on a stalled
    // source for good: cut it off, it is about to be read again from the
    // new position anyway.
    m_abortReads = true;
    m_formatLock.Lock();
    m_abortReads = false;
}
