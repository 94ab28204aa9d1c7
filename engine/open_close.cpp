// Open and Close: the source with its open time-out, the decoder of its
// first audio stream, the resampler when the source is not already in the
// target format, and the audio device.
#include "engine/player_context.h"

#include "audio/audio_device.h"
#include "audio/decoder_stage.h"
#include "engine/open_failure.h"
#include "engine/thread_role.h"
#include "engine/time_units.h"
#include "engine/transport_guard.h"
#include "platform/clock.h"

namespace {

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
    const bool holder = player->m_transportLock.HeldByCurrentThread();
    if (player->m_destroying || player->m_abortReads) {
        player->m_callCutOff = player->m_callCutOff || holder;
        return 1;
    }
    if (ReaderThreadPlayer() == player && player->m_reader.PacketOverdue()) {
        return 1; // the reader's own read, given up: the stream ends
    }
    // What the transport lock holder blocks on (an open, a seek, a rewind)
    // gives up when another thread asks to stop, close or pause, or when its
    // own time bound has passed.
    if (holder) {
        if (player->m_cutOffRequests > 0) {
            player->m_openInterrupted = true;
            player->m_callCutOff = true;
            return 1;
        }
        if (player->m_deadlineArmed &&
            static_cast<int32_t>(static_cast<uint32_t>(WallClockMilliseconds()) -
                                 static_cast<uint32_t>(player->m_deadlineClock)) > 0) {
            player->m_deadlinePassed = true;
            return 1;
        }
    }
    const double timeOut = static_cast<double>(player->m_settings.OpenTimeoutSec());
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
    const FailureReason failure = OpenSource(url);
    m_lastFailure.Store(failure);
    if (failure.reason != PLAYER_REASON_NONE) {
        Close();
        return PLAYER_ERR_MEDIA;
    }
    ++m_sourceGeneration;
    SetState(PLAYER_STATE_OPENED);
    return PLAYER_OK;
}

FailureReason CPlayerContext::OpenSource(const char* url)
{
    if (url == nullptr || *url == '\0') {
        return {PLAYER_REASON_NO_SUCH_FILE, 0};
    }
    // Nothing of an earlier source's playback carries over. The quit stays
    // raised until Play: a reader that closed its player from its own
    // callback may still be on its way out, and must not read the source
    // being opened.
    m_endPhase.Forget();
    ResetPositions();
    m_decoder.ForgetEnd();
    m_rewindPending = false;
    m_reader.ForgetEarlierSource();
    m_openInterrupted = false;
    m_callCutOff = false;
    m_endReason = PLAYER_REASON_NONE;
    m_waitingForData = false;
    m_shortOfData = false;

    AVIOInterruptCB interrupt{};
    interrupt.callback = &OpenInterruptCallback;
    interrupt.opaque = this;
    m_openStartClock = WallClockMilliseconds();
    FfmpegFindings findings;
    int opened = 0;
    {
        WatchFfmpegMessages watch(findings);
        opened = m_source.Open(url, m_settings.OpenTimeoutSec(), interrupt, m_openInterrupted,
                               m_reports.HasMetadataCallback());
    }
    if (opened < 0) {
        // The time-out and a cut-off both raise m_openInterrupted.
        return ReasonForFailedOpen(opened, findings, {m_callCutOff, m_openInterrupted && !m_callCutOff},
                                   IsLocalFileUrl(url));
    }
    if (!OpenDecoder(m_decoder, m_source.AudioStream(), m_source.StartTicks())) {
        return {PLAYER_REASON_OTHER, AVERROR_DECODER_NOT_FOUND};
    }

    // The time buffering in ticks of the stream, clamped to the gate's range.
    m_packetQueue.SetMinDuration(
        ClampToInt32(static_cast<double>(m_settings.TimeBufferingMs()) / (m_source.TimeBase() * 1000.0)));

    switch (AcquireAudioDevice(*this)) {
    case DeviceAcquisition::Opened:
        return {PLAYER_REASON_NONE, 0};
    case DeviceAcquisition::HeldByAnother:
        return {PLAYER_REASON_DEVICE_HELD, 0};
    case DeviceAcquisition::Unavailable:
        break;
    }
    return {PLAYER_REASON_DEVICE_UNAVAILABLE, 0};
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
    m_source.Close();
    m_rewindPending = false;
}
