// Play, Stop, Pause and Seek. The audio device, once started, keeps running
// until the source is closed; while no audio is due it plays silence.
//
// No call that a host makes to stop or pause waits on the network: it cuts
// the blocked seek or open of another thread off (TransportWait::CuttingOff)
// and bounds its own rewind; a rewind the network holds up is left to the
// next Play.
#include "engine/player_context.h"

#include <algorithm>

#include "audio/audio_device.h"
#include "audio/device_thread.h"
#include "engine/thread_role.h"
#include "engine/time_units.h"
#include "engine/transport_guard.h"
#include "platform/library_thread.h"

namespace {
// How long a stop may spend rewinding a local file before the rewind is left
// to the next Play (a file on a hung network share).
constexpr int kPromptRewindMs = 100;

// The open time-out as a bound in milliseconds for a seek: none below 0.
int64_t TimeoutBoundMs(int32_t timeoutSeconds)
{
    return std::max<int64_t>(static_cast<int64_t>(timeoutSeconds) * 1000, 0);
}
} // namespace

int CPlayerContext::Play()
{
    TransportGuard guard(*this);
    if (!guard.Held() || m_state == PLAYER_STATE_CLOSED) {
        return PLAYER_ERR_STATE;
    }
    const bool endTakenBack = m_endPhase.Move(EndEvent::TakeBack);
    if (m_rewindPending.exchange(false)) {
        // Whatever the rewind gives, playing goes on from where the source
        // stands, as after a refused seek.
        SeekSource(0, TimeoutBoundMs(m_settings.OpenTimeoutSec()));
    }
    if (endTakenBack && !TellEndTakenBack()) {
        return PLAYER_ERR_STATE;
    }
    PrepareDevicePathForPlay(m_quit != 0); // the device decodes nothing until the quit is cleared
    m_quit = 0;
    m_packetQueue.StartWithFlushMarker();
    StartAudioDevice(*this);
    // A reader that reads no more (it finished the end, or left for a quit
    // before this Play cleared it) is waited for, then a fresh one starts.
    if (m_reader.ClaimStart() && !StartLibraryThread(&ReadThreadProc, this)) {
        m_reader.StartFailed(); // the next Play tries again
        return NothingToPlayWith();
    }
    SetState(PLAYER_STATE_PLAYING);
    WakeReader(); // a paused reader reads again
    return PLAYER_OK;
}

// A Play without a reader thread (none could be started): nothing is read
// or decoded, and a player that was playing or paused stops, so that the
// state says what it does; the next Play tries again.
int CPlayerContext::NothingToPlayWith()
{
    m_quit = 1;
    m_packetQueue.Abort();
    if (m_state == PLAYER_STATE_PLAYING || m_state == PLAYER_STATE_PAUSED) {
        m_reports.ResetPlayTime();
        SetState(PLAYER_STATE_STOPPED);
    }
    return PLAYER_ERR_STATE;
}

int CPlayerContext::Stop()
{
    QuietPlayTimeReports();
    TransportGuard guard(*this, TransportWait::CuttingOff);
    if (!guard.Held() || m_state == PLAYER_STATE_CLOSED) {
        return PLAYER_ERR_STATE;
    }
    return StopPlayback(true);
}

int CPlayerContext::StopPlayback(bool rewind)
{
    // The quit request goes first, so that nothing more is decoded or reported
    // while the state callback runs.
    m_quit = 1;
    ResetPositions();
    SetState(PLAYER_STATE_STOPPED);
    if (m_state != PLAYER_STATE_STOPPED) {
        // The state callback played, paused or closed the player; what it
        // did stands.
        return PLAYER_OK;
    }
    EndReader();
    {
        ScopedLock hold(m_source.FormatLock());
        TakeBackNextSource();
    }
    m_packetQueue.Abort();
    m_packetQueue.Flush();
    return rewind ? RewindPromptly() : PLAYER_OK;
}

// Raises the quit request and waits until a play-time callback that is
// running has returned, so that no report of the stopped playback arrives
// after Stop. No lock of the player is held meanwhile, so the callback may
// call back in. The device thread (a callback stopping its own player), the
// player's reader thread (a play-time callback may be stopping the player and
// waiting for this reader) and a thread already inside an operation do not
// wait.
void CPlayerContext::QuietPlayTimeReports()
{
    m_quit = 1;
    m_reports.QuietPlayTimeReports(!OnAudioDeviceThread() && ReaderThreadPlayer() != this &&
                                   !m_transportLock.HeldByCurrentThread());
}

void CPlayerContext::EndReader()
{
    m_quit = 1;
    if (ReaderThreadPlayer() == this) {
        return; // called from the reader's own callback: it ends after it
    }
    {
        // Cut off a read that blocks on a stalled source; the rewind that
        // follows a Stop must not be, so the cut-off ends with the wait.
        CancelToken::CutOff cuttingOff(m_cancel, CancelTarget::Reader);
        m_transportLock.WakeWaiters(); // a reader waiting for the lock gives up
        m_reader.WaitUntilIdle();
    }
    ForgetReadError();
}

void CPlayerContext::WakeReader()
{
    m_reader.Wake();
}

// A read that was cut off leaves its error on the input; the rewind and the
// next Play must not take it for a broken source.
void CPlayerContext::ForgetReadError()
{
    AVFormatContext* format = m_source.FormatContext();
    if (format != nullptr && format->pb != nullptr) {
        // The end flag too: a read cut off leaves it set, and a seek a
        // little ahead reads forward to its target, which would stop there
        // at once and fail (after FFmpeg's PCM demuxer had already moved
        // its timestamps to the target).
        format->pb->eof_reached = 0;
        format->pb->error = 0;
    }
}

int CPlayerContext::Pause()
{
    TransportGuard guard(*this, TransportWait::CuttingOff);
    if (!guard.Held() || m_state == PLAYER_STATE_CLOSED) {
        return PLAYER_ERR_STATE;
    }
    SetState(PLAYER_STATE_PAUSED);
    return PLAYER_OK;
}

int CPlayerContext::Seek(int32_t requestedMilliseconds)
{
    TransportGuard guard(*this, TransportWait::CuttingOff);
    if (!guard.Held() || m_state == PLAYER_STATE_CLOSED) {
        return PLAYER_ERR_STATE;
    }
    // Before the start is the start: demuxers that seek by byte position
    // (MP3, MP2, ADTS AAC, AC-3) refuse a negative one.
    const int32_t milliseconds = requestedMilliseconds < 0 ? 0 : requestedMilliseconds;
    // Before the source is looked at: a next source taken back leaves the
    // current one where it was.
    LockFormatCuttingOffReads();
    TakeBackNextSource();
    m_source.FormatLock().Unlock();
    if (!SeekPossible(milliseconds)) {
        m_lastFailure.Store({PLAYER_REASON_SEEK_REFUSED, 0});
        return PLAYER_ERR_MEDIA; // nothing changes: what is buffered plays on
    }
    m_rewindPending = false; // the source is positioned anew
    const bool endTakenBack = m_endPhase.Move(EndEvent::TakeBack);
    const SeekOutcome sought = SeekSource(milliseconds, TimeoutBoundMs(m_settings.OpenTimeoutSec()));
    const CancelReasons& stoppedBy = sought.stoppedBy;
    m_lastFailure.Store({sought.result == PLAYER_OK                     ? PLAYER_REASON_NONE
                         : stoppedBy.CutOff() || stoppedBy.Destroying() ? PLAYER_REASON_CUT_OFF
                         : stoppedBy.DeadlinePassed()                   ? PLAYER_REASON_TIMED_OUT
                                                                        : PLAYER_REASON_SEEK_REFUSED,
                         0});
    if (endTakenBack && !TellEndTakenBack()) {
        return PLAYER_ERR_STATE;
    }
    return sought.result;
}

// Rewinds a local file within kPromptRewindMs; a rewind that takes longer is
// cut off and left to the next Play. A network source is not rewound now:
// that is a new request, which an unresponsive server would make a stop wait
// for, so the next Play (bounded by the time-out) makes it.
int CPlayerContext::RewindPromptly()
{
    if (!m_source.IsLocal()) {
        m_rewindPending = true;
        return PLAYER_OK;
    }
    const SeekOutcome sought = SeekSource(0, kPromptRewindMs);
    m_rewindPending = sought.stoppedBy.DeadlinePassed();
    return sought.result;
}

// Seeks the source, giving up after boundMs, then drops what is buffered and
// queues the flush marker. The caller holds the transport lock.
CPlayerContext::SeekOutcome CPlayerContext::SeekSource(int32_t milliseconds, int64_t boundMs)
{
    // 64 bits: a late position in a fine time base does not fit in 32.
    const int64_t target = ClampToInt64(static_cast<double>(milliseconds) / 1000.0 / m_source.TimeBase() +
                                        static_cast<double>(m_source.StartTicks()));
    LockFormatCuttingOffReads();
    // The input may still carry the end or the error of an earlier read
    // (the end of the file, a read cut off for this seek): it must not fail
    // the seek.
    ForgetReadError();
    SeekOutcome outcome{PLAYER_OK, {}};
    {
        CancelScope seeking(m_cancel, CancelTarget::TransportHolder, m_cancel.DeadlineAfterMs(boundMs));
        // Only a rewind reaches here for a source that refuses seeks.
        const int sought = m_source.RefusesSeeks() ? RewindByOpeningAgain(seeking)
                           : m_source.TakesNoRanges()
                               ? RewindByConnectingAgain()
                               : av_seek_frame(m_source.FormatContext(), m_source.AudioStreamIndex(), target,
                                               AVSEEK_FLAG_BACKWARD);
        outcome = {sought < 0 ? PLAYER_ERR_MEDIA : PLAYER_OK, seeking.StoppedBy()};
    }
    ForgetReadError(); // a seek that failed or was given up must not break later reads
    m_reader.ReadFromNewPosition();
    PrepareDevicePathForSeek();
    m_packetQueue.Flush();
    m_packetQueue.PutFlushMarker();
    // Moved while reads are still held off, so that the reader reads on
    // from the new position and an end read before the seek cannot linger.
    m_endPhase.Move(EndEvent::Reposition);
    m_source.FormatLock().Unlock();
    WakeReader();
    return outcome;
}

// A stream that takes no ranges can be connected again only from its start,
// and FFmpeg, asked for another position, may go there and report success:
// only a seek to the start is made (SeekSource). A source that FFmpeg seeks
// elsewhere than asked is not sought at all.
bool CPlayerContext::SeekPossible(int32_t milliseconds) const
{
    return !m_source.RefusesSeeks() && (milliseconds == 0 || !m_source.TakesNoRanges());
}

// A stream that takes no ranges goes back to its start by a new request
// (the HTTP layer's seek to 0); the demuxer, told to forget what it had
// read, then reads on from there as from a stream that just began. The
// demuxer's own seek would look for a byte in the middle of the stream
// (its first frame, after the headers), which such a stream cannot give.
// The caller holds the format lock.
int CPlayerContext::RewindByConnectingAgain()
{
    const int64_t position = avio_seek(m_source.FormatContext()->pb, 0, SEEK_SET);
    avformat_flush(m_source.FormatContext());
    return position < 0 ? static_cast<int>(position) : 0;
}

// A playlist that FFmpeg cannot seek goes back to its start by being
// opened again, within the rewind's bound and cut off as a seek is. The
// caller holds the format lock; seeking is the rewind's scope, whose
// cut-off or deadline also leaves what was probed meanwhile untaken.
int CPlayerContext::RewindByOpeningAgain(const CancelScope& seeking)
{
    return m_source.OpenAgain(m_settings.OpenTimeoutSec(), seeking);
}

void CPlayerContext::LockFormatCuttingOffReads()
{
    if (m_source.FormatLock().TryLock()) {
        return;
    }
    // The reader holds the lock for a read, which may block on a stalled
    // source for good: cut it off, it is about to be read again from the
    // new position anyway. A read waiting out a break is woken for it.
    CancelToken::CutOff cuttingOff(m_cancel, CancelTarget::Reader);
    WakeReader();
    m_source.FormatLock().Lock();
    // The read cut off has left its error on the input. The reader took it
    // for a cut-off and reads again; finding the error still there once the
    // cut-off is over, it would take it for the end of the source (a
    // PlayerQueueNext, which does not seek, would end a local file at once).
    ForgetReadError();
}

void CPlayerContext::BeginDestroying()
{
    m_cancel.CancelForGood();
    m_transportLock.WakeWaiters();
    WakeReader();
}
