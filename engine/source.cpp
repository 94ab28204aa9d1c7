// Opening and closing a source: the demuxer with its open time-out, the
// decoder of the first audio stream, the resampler when the source is not
// already in the target format, and the audio device.
#include "engine/player_context.h"

#include <cstring>

#include "audio/audio_device.h"
#include "audio/decoder_stage.h"
#include "engine/open_options.h"
#include "engine/time_units.h"
#include "engine/transport_guard.h"
#include "platform/clock.h"
#include "platform/path_encoding.h"

namespace {

int FindFirstAudioStream(const AVFormatContext& format)
{
    for (unsigned index = 0; index < format.nb_streams; ++index) {
        if (format.streams[index]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

// The demuxer reads the media through the input it was opened with, and
// positions it there: not a playlist's, which reads its segments through
// connections of its own and seeks among them itself.
bool ReadsThroughItsInput(const AVFormatContext& format)
{
    const char* name = format.iformat != nullptr ? format.iformat->name : "";
    return format.pb != nullptr && std::strcmp(name, "hls") != 0 && std::strcmp(name, "dash") != 0;
}

// Seconds since a wall-clock reading, from their 32-bit signed difference.
double SecondsSince(int32_t startClock)
{
    const auto elapsedMs = static_cast<int32_t>(static_cast<uint32_t>(WallClockMilliseconds()) -
                                                static_cast<uint32_t>(startClock));
    return static_cast<double>(elapsedMs) / 1000.0;
}

} // namespace

int CPlayerContext::OpenInterruptCallback(void* opaque)
{
    auto* player = static_cast<CPlayerContext*>(opaque);
    if (player->m_destroying || player->m_abortReads) {
        return 1;
    }
    // What the transport lock holder blocks on (an open, a seek, a rewind)
    // gives up when another thread asks to stop, close or pause, or when its
    // own time bound has passed.
    if (player->m_transportLock.HeldByCurrentThread()) {
        if (player->m_cutOffRequests > 0) {
            player->m_openInterrupted = true;
            return 1;
        }
        if (player->m_deadlineArmed &&
            static_cast<int32_t>(static_cast<uint32_t>(WallClockMilliseconds()) -
                                 static_cast<uint32_t>(player->m_deadlineClock)) > 0) {
            player->m_deadlinePassed = true;
            return 1;
        }
    }
    const double timeOut = static_cast<double>(player->m_openTimeoutSec.load());
    if (SecondsSince(player->m_openStartClock) <= timeOut || player->m_state != PLAYER_STATE_CLOSED) {
        return 0;
    }
    // Remembered: probing that was cut off may still report success.
    player->m_openInterrupted = true;
    return 1;
}

int CPlayerContext::Open(const char* url)
{
    TransportGuard guard(*this);
    if (!guard.Held() || m_state != PLAYER_STATE_CLOSED) {
        return PLAYER_ERR_STATE;
    }
    if (!OpenSource(url)) {
        Close();
        return PLAYER_ERR_MEDIA;
    }
    ++m_sourceGeneration;
    SetState(PLAYER_STATE_OPENED);
    return PLAYER_OK;
}

bool CPlayerContext::OpenSource(const char* url)
{
    if (url == nullptr || *url == '\0') {
        return false;
    }
    // Nothing of an earlier source's playback carries over. The quit stays
    // raised until Play: a reader that closed its player from its own
    // callback may still be on its way out, and must not read the source
    // being opened.
    m_eof = 0;
    m_playTimeMs = 0;
    m_decoder.ForgetEnd();
    m_endPlayedOut = false;
    m_rewindPending = false;
    m_previousPacketPts = AV_NOPTS_VALUE;
    avformat_network_init();
    // The library writes no log: FFmpeg's messages would land on the host's
    // standard error.
    av_log_set_level(AV_LOG_QUIET);
    m_openInterrupted = false;

    m_formatCtx = avformat_alloc_context();
    if (m_formatCtx == nullptr) {
        return false;
    }
    // The callback stays installed for the life of the source: FFmpeg's
    // input layer keeps its own copy for later reads, and demuxers that open
    // further connections (playlists, reconnects) take it from the context.
    // After the opening it only cuts a call off when asked to.
    CheckCertificatesOfNestedInputs(*m_formatCtx);
    m_formatCtx->interrupt_callback.callback = &OpenInterruptCallback;
    m_formatCtx->interrupt_callback.opaque = this;
    m_openStartClock = WallClockMilliseconds();
    // A Windows host may name a file in its ANSI code page.
    const std::string path = PathForFfmpeg(url);
    url = path.c_str();
    if (avformat_open_input(&m_formatCtx, url, nullptr, OpenOptions(url, m_openTimeoutSec).Dictionary()) !=
        0) {
        return false; // FFmpeg has freed the context and cleared the pointer
    }

    if (avformat_find_stream_info(m_formatCtx, nullptr) < 0 || m_openInterrupted) {
        return false;
    }
    m_duration = m_formatCtx->duration;
    const char* protocol = avio_find_protocol_name(url);
    m_sourceIsLocal = protocol != nullptr && std::strcmp(protocol, "file") == 0;
    m_sourceIsHttp = IsHttpUrl(url);
    m_sourceHasLength = m_formatCtx->pb != nullptr && avio_size(m_formatCtx->pb) > 0;
    m_sourceTakesNoRanges = m_sourceIsHttp && ReadsThroughItsInput(*m_formatCtx) &&
                            (m_formatCtx->pb->seekable & AVIO_SEEKABLE_NORMAL) == 0;
    m_resumeStep = 0;
    m_reconnectDue = false;

    const int streamIndex = FindFirstAudioStream(*m_formatCtx);
    if (streamIndex < 0) {
        return false;
    }
    m_audioStreamIndex = streamIndex;
    const AVStream& stream = *m_formatCtx->streams[streamIndex];

    if (!OpenDecoder(m_decoder, stream)) {
        return false;
    }

    m_timeBase = av_q2d(stream.time_base);
    // The time buffering in ticks of the stream, clamped to the gate's range.
    m_packetQueue.SetMinDuration(
        ClampToInt32(static_cast<double>(m_timeBufferingMs.load()) / (m_timeBase * 1000.0)));

    return AcquireAudioDevice(*this);
}

int CPlayerContext::Close()
{
    QuietPlayTimeReports();
    TransportGuard guard(*this, TransportWait::CuttingOff);
    if (!guard.Held()) {
        return PLAYER_ERR_STATE;
    }
    const int32_t state = m_state;
    if (state == PLAYER_STATE_PLAYING || state == PLAYER_STATE_PAUSED) {
        StopPlayback(false); // the source goes: no rewind
    }
    // A state callback may have started playing again meanwhile: the reader
    // ends, and the device callback stops waiting in the queue for a packet
    // (as it does without time buffering), or closing the device would wait
    // for that callback for good.
    EndReader();
    m_packetQueue.Abort();
    ReleaseAudioDevice(*this);
    ReleaseSource();
    ++m_sourceGeneration;
    SetState(PLAYER_STATE_CLOSED);
    return PLAYER_OK;
}

void CPlayerContext::ReleaseSource()
{
    ReleaseDecoder(m_decoder);
    if (m_formatCtx != nullptr) {
        avformat_close_input(&m_formatCtx);
    }
    m_rewindPending = false;
}
