// The reader thread: reads the source's packets into the queue, holds back
// over the preload limit, reports how far reading has got and marks the end
// of the file. It polls; it never waits on a condition.
#include "engine/player_context.h"

#include <SDL2/SDL_timer.h>

extern "C" {
#include <libavutil/mathematics.h>
}

#include "engine/thread_role.h"
#include "engine/time_units.h"

namespace {
constexpr Uint32 kIdlePassMs = 10;
} // namespace

void CPlayerContext::ReadThreadProc(void* argument)
{
    auto* player = static_cast<CPlayerContext*>(argument);
    SetReaderThreadPlayer(player);
    player->ReadLoop();
    SetReaderThreadPlayer(nullptr);
    const bool tearDownHere = player->DeferredTeardownOwner() == TeardownOwner::ReaderThread;
    // From here on the reader touches the player only to tear it down, which
    // the host asked for from this thread's callback.
    player->m_readerIdle = true;
    if (tearDownHere) {
        delete player;
    }
}

void CPlayerContext::ReadLoop()
{
    m_readerIdle = false;
    AVPacket* packet = av_packet_alloc();
    bool holdingBack = false;
    while (packet != nullptr && m_quit == 0) {
        const bool overLimit = !ReadOnePass(*packet);
        if (overLimit != holdingBack) {
            holdingBack = overLimit;
            m_packetQueue.SetProducerHoldingBack(holdingBack);
        }
    }
    if (holdingBack) {
        m_packetQueue.SetProducerHoldingBack(false);
    }
    av_packet_free(&packet);
}

// One pass of the reader. Returns false when it held back for the preload
// limit.
bool CPlayerContext::ReadOnePass(AVPacket& packet)
{
    if (m_state == PLAYER_STATE_PAUSED || m_eof != 0) {
        SDL_Delay(kIdlePassMs);
        return true;
    }
    const int32_t limitKB = m_preloadBufferKB;
    if (limitKB != 0 && m_packetQueue.ByteSize() > static_cast<int64_t>(limitKB) * 1024) {
        SDL_Delay(kIdlePassMs);
        return false;
    }

    bool audioPacket = false;
    int32_t readTimeMs = 0;
    int result = 0;
    {
        // Held until what was read is queued, so that nothing read before a
        // seek lands behind the seek's flush marker.
        ScopedLock hold(m_formatLock);
        result = av_read_frame(m_formatCtx, &packet);
        if (result == AVERROR_EOF || (result < 0 && InputEnded())) {
            result = AVERROR_EOF;
            m_eof = 1;
            SDL_LockMutex(m_packetQueue.m_mutex);
            m_packetQueue.Put(g_eofPacket);
            SDL_UnlockMutex(m_packetQueue.m_mutex);
        } else if (result >= 0 && packet.stream_index != m_audioStreamIndex) {
            av_packet_unref(&packet);
        } else if (result >= 0) {
            audioPacket = true;
            readTimeMs = TicksToMilliseconds(packet.pts, m_timeBase);
            QueuePacket(packet);
        }
    }
    if (result < 0 && result != AVERROR_EOF) {
        // A failing source usually fails again at once; pausing keeps a
        // lasting error from spinning a core.
        SDL_Delay(kIdlePassMs);
    }
    if (audioPacket) {
        const auto callback = m_readTimeCallback.Get();
        if (callback.function != nullptr) {
            callback.function(m_playerHandle.load(), readTimeMs, callback.userData);
        }
    }
    return true;
}

// A read error after which the input can give nothing more (a connection
// reset, a body cut short) ends the stream as the end of the file does;
// retrying it would leave the player playing silence for good. A read cut
// off by a quit request is not an end.
bool CPlayerContext::InputEnded()
{
    AVIOContext* input = m_formatCtx->pb;
    return input != nullptr && !m_abortReads && (avio_feof(input) != 0 || input->error < 0);
}

void CPlayerContext::QueuePacket(AVPacket& packet)
{
    FillMissingDuration(packet);
    if (av_packet_make_refcounted(&packet) < 0) {
        av_packet_unref(&packet);
        return;
    }
    SDL_LockMutex(m_packetQueue.m_mutex);
    const int queued = m_packetQueue.Put(packet);
    SDL_UnlockMutex(m_packetQueue.m_mutex);
    if (queued < 0) {
        av_packet_unref(&packet);
    } else {
        ForgetPacketPayload(packet);
    }
}

// Packets without a duration would never satisfy the time buffering; the
// duration follows from the codec parameters for most audio formats.
void CPlayerContext::FillMissingDuration(AVPacket& packet) const
{
    if (packet.duration > 0) {
        return;
    }
    const AVStream& stream = *m_formatCtx->streams[m_audioStreamIndex];
    const int samples = av_get_audio_frame_duration2(stream.codecpar, packet.size);
    const int rate = stream.codecpar->sample_rate;
    if (samples > 0 && rate > 0) {
        packet.duration = av_rescale_q(samples, AVRational{1, rate}, stream.time_base);
    }
}
