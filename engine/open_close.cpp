// Open and Close: the source with its open time-out, the decoder of its
// first audio stream, the resampler when the source is not already in the
// target format, and the audio device.
#include "engine/player_context.h"

#include "audio/audio_device.h"
#include "audio/decoder_stage.h"
#include "engine/open_failure.h"
#include "engine/time_units.h"
#include "engine/transport_guard.h"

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

// The time buffering in ticks of the source's stream, clamped to the gate's
// range.
void CPlayerContext::SetTimeBufferingForSource()
{
    m_packetQueue.SetMinDuration(
        ClampToInt32(static_cast<double>(m_settings.TimeBufferingMs()) / (m_source.TimeBase() * 1000.0)));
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
    Decoder().ForgetEnd();
    m_rewindPending = false;
    m_reader.ForgetEarlierSource();
    m_endReason = PLAYER_REASON_NONE;
    m_waitingForData = false;
    m_shortOfData = false;

    AVIOInterruptCB interrupt{};
    interrupt.callback = &CancelToken::InterruptCallback;
    interrupt.opaque = &m_cancel;
    FfmpegFindings findings;
    int opened = 0;
    CancelReasons stoppedBy;
    {
        // Given up once the open time-out has passed (at once for one below 0).
        const int32_t timeoutSeconds = m_settings.OpenTimeoutSec();
        CancelScope opening(m_cancel, CancelTarget::TransportHolder,
                            m_cancel.DeadlineAfterMs(static_cast<int64_t>(timeoutSeconds) * 1000));
        WatchFfmpegMessages watch(findings);
        opened = m_source.Open(url, timeoutSeconds, interrupt, opening, m_reports.HasMetadataCallback());
        stoppedBy = opening.StoppedBy();
    }
    if (opened < 0) {
        const bool cutOff = stoppedBy.CutOff() || stoppedBy.Destroying();
        return ReasonForFailedOpen(opened, findings, {cutOff, stoppedBy.DeadlinePassed() && !cutOff},
                                   IsLocalFileUrl(url));
    }
    if (!OpenDecoder(Decoder(), m_source.AudioStream(), m_source.StartTicks())) {
        return {PLAYER_REASON_OTHER, AVERROR_DECODER_NOT_FOUND};
    }

    SetTimeBufferingForSource();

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
    ReleaseDecoder(Decoder());
    Seam().Release();
    m_source.Close();
    m_nextSource.Forget();
    m_nextSource.Held().Close();
    m_nextSource.SetEndDeferred(false);
    m_nextSource.SetCommitted(false);
    m_rewindPending = false;
}
