// Gapless playback: the next source named by PlayerQueueNext. The reader
// reads the current source to its end, opens the next one and, in place of
// the end marker, queues the seam marker and then the next source's packets.
// The device thread decodes the current source to its last frame, drains
// its decoder and resampler, and goes on with the next source's decoder in
// the same device buffer (audio/seam.h). Until that seam has been reached,
// a take-back (PlayerQueueNext(null), Seek, Stop, Close) takes the seam
// marker and what follows it back out of the queue, and the current source
// is the reader's again; once the device has taken the marker, the next
// source is the current one.
#include "engine/player_context.h"

#include "audio/decoder_stage.h"
#include "engine/allowed_protocols.h"
#include "engine/ffmpeg_messages.h"
#include "engine/open_failure.h"
#include "engine/transport_guard.h"
#include "platform/path_encoding.h"

int CPlayerContext::QueueNext(const char* url)
{
    std::string ffmpegUrl;
    if (url != nullptr && !UrlForFfmpeg(PathForFfmpeg(url), &ffmpegUrl)) {
        return PLAYER_ERR_MEDIA; // a scheme that does not play is refused at once, as by Open
    }
    TransportGuard guard(*this);
    if (!guard.Held() || m_state == PLAYER_STATE_CLOSED) {
        return PLAYER_ERR_STATE;
    }
    LockFormatCuttingOffReads();
    TakeBackNextSource();
    int result = PLAYER_OK;
    if (url != nullptr) {
        // The end already read and queued is taken back so that the next
        // source follows it; once the device is playing that end out, it is
        // too late.
        const bool endBeingPlayed = (m_state == PLAYER_STATE_PLAYING || m_state == PLAYER_STATE_PAUSED) &&
                                    !m_rewindPending && !m_endPhase.Is(EndPhase::PlayedOut);
        const bool endRead = !m_endPhase.Is(EndPhase::Playing);
        if (!endRead || m_nextSource.EndDeferred() || TakeBackEndMarker()) {
            m_nextSource.SetEndDeferred(endRead);
            m_nextSource.Name(url);
        } else if (endBeingPlayed) {
            result = PLAYER_ERR_STATE;
        } else {
            m_nextSource.Name(url);
        }
    }
    m_source.FormatLock().Unlock();
    WakeReader();
    return result;
}

void CPlayerContext::QueueEndMarker()
{
    if (m_packetQueue.PutEndMarker()) {
        m_endPhase.Move(EndEvent::MarkerQueued);
    }
}

// The queued end marker is taken back out for a next source named late,
// and the end is read but no longer queued.
bool CPlayerContext::TakeBackEndMarker()
{
    return m_packetQueue.TakeBackEndMarker() && m_endPhase.Move(EndEvent::MarkerTakenBack);
}

bool CPlayerContext::NextSourceFollows()
{
    if (!m_nextSource.Named()) {
        return false;
    }
    m_nextSource.SetEndDeferred(true);
    return true;
}

// Gives the next source up, and the current source's end that waited for it
// is queued. Once the seam marker is queued, the current source comes back
// only while the device has not taken that marker. The caller holds the
// transport lock and the format lock.
void CPlayerContext::TakeBackNextSource()
{
    m_nextSource.Forget();
    if (m_nextSource.Committed()) {
        if (!m_packetQueue.TakeBackFromSeam()) {
            return; // the device has taken the seam: the next source is the current one
        }
        FreeSeamDecoder(Seam().TakeBack());
        m_source.Exchange(m_nextSource.Held());
        m_nextSource.Held().Close();
        m_nextSource.SetCommitted(false);
        SetTimeBufferingForSource();
        m_endPhase.Move(EndEvent::ReadEnd); // the source before the seam had been read to its end
        QueueEndMarker();
    } else if (m_nextSource.EndDeferred()) {
        m_nextSource.SetEndDeferred(false);
        QueueEndMarker();
    }
}

void CPlayerContext::DoSeamWork()
{
    if (Seam().HasRetired()) {
        LetHeldSourceGo();
    }
    if (m_nextSource.JoinDue()) {
        JoinNextSource();
    }
}

// The device has crossed the seam: the source before it and its decoder go.
void CPlayerContext::LetHeldSourceGo()
{
    FreeSeamDecoder(Seam().TakeRetired());
    ScopedLock hold(m_source.FormatLock());
    if (m_nextSource.Committed() && !Seam().Offered()) {
        m_nextSource.Held().Close();
        m_nextSource.SetCommitted(false);
    }
}

// The reader thread, holding no lock: opens the next source and its
// decoder, then, unless it was taken back meanwhile, commits it, or, when
// it could not be opened, queues the current source's end and tells the
// host why.
void CPlayerContext::JoinNextSource()
{
    std::string url;
    uint32_t generation = 0;
    {
        ScopedLock hold(m_source.FormatLock());
        if (!m_nextSource.JoinDue()) {
            return;
        }
        url = m_nextSource.Url();
        generation = m_nextSource.Generation();
    }
    DecoderState* decoder = nullptr;
    const FailureReason failure = OpenNextSource(url, decoder);
    {
        ScopedLock hold(m_source.FormatLock());
        const bool stillWanted = generation == m_nextSource.Generation() && m_quit == 0 &&
                                 !m_endPhase.Is(EndPhase::Playing) && m_nextSource.EndDeferred();
        if (stillWanted && failure.reason == PLAYER_REASON_NONE) {
            CommitNextSource(decoder);
            return;
        }
        FreeSeamDecoder(decoder);
        m_nextSource.Held().Close();
        if (!stillWanted) {
            return; // whoever took it back or replaced it saw to the end
        }
        m_nextSource.Forget();
        m_nextSource.SetEndDeferred(false);
        QueueEndMarker();
    }
    m_reports.ReportNextSourceFailed(failure);
}

FailureReason CPlayerContext::OpenNextSource(const std::string& url, DecoderState*& decoder)
{
    AVIOInterruptCB interrupt{};
    interrupt.callback = &CancelToken::InterruptCallback;
    interrupt.opaque = &m_cancel;
    PlayerSource& next = m_nextSource.Held();
    m_nextSource.BeginOpening();
    FfmpegFindings findings;
    int opened = 0;
    CancelReasons stoppedBy;
    {
        // A reader's operation: a Stop or Close cuts it off as it does the
        // reads, and so does taking the next source back.
        const int32_t timeoutSeconds = m_settings.OpenTimeoutSec();
        CancelScope opening(m_cancel, CancelTarget::Reader,
                            m_cancel.DeadlineAfterMs(static_cast<int64_t>(timeoutSeconds) * 1000),
                            &m_nextSource.OpenWithdrawn());
        WatchFfmpegMessages watch(findings);
        opened = next.Open(url.c_str(), timeoutSeconds, interrupt, opening, m_reports.HasMetadataCallback());
        stoppedBy = opening.StoppedBy();
    }
    if (opened < 0) {
        // A take-back cuts the open off too, but then nobody hears why.
        const bool cutOff = stoppedBy.CutOff() || stoppedBy.Destroying() || m_quit != 0;
        const CallStop stop{cutOff, stoppedBy.DeadlinePassed() && !cutOff};
        return ReasonForFailedOpen(opened, findings, stop, IsLocalFileUrl(url.c_str()));
    }
    decoder = new DecoderState;
    if (!OpenDecoder(*decoder, next.AudioStream(), next.StartTicks())) {
        return {PLAYER_REASON_OTHER, AVERROR_DECODER_NOT_FOUND};
    }
    return {PLAYER_REASON_NONE, 0};
}

// The reader moves on to the next source: the seam marker goes behind the
// current source's last packet, and the reader reads the next source from
// its start. The caller holds the format lock.
void CPlayerContext::CommitNextSource(DecoderState* decoder)
{
    m_nextSource.KeepHeldDuration(m_source.Duration());
    Seam().Offer(decoder);
    m_source.Exchange(m_nextSource.Held());
    m_nextSource.SetCommitted(true);
    m_nextSource.SetEndDeferred(false);
    m_nextSource.Forget(); // the source after this one is named anew
    m_packetQueue.PutSeamMarker();
    SetTimeBufferingForSource();
    m_reader.ForgetEarlierSource();
    m_reader.ReadFromNewPosition();
    m_endReason = PLAYER_REASON_NONE;
    m_endPhase.Move(EndEvent::Reposition); // the next source is read from its start
}
