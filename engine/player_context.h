// One player: the record behind a player handle. It holds its parts, each
// with one job: the host's settings (m_settings), what is told to the host
// (m_reports), the opened source (m_source), the reader that reads it into
// the packet queue (m_reader) and the decoder state (m_decoder,
// DeviceClient); and the flags through which the host's threads, the reader
// thread and the audio device's thread steer one another.
//
// Threads and guards:
//   - Open, Close, Play, Stop, Pause and Seek run under m_transportLock
//     (TransportGuard) on host threads. At the end of the stream the audio
//     device's thread reports the stop under it, and the reader thread then
//     empties the queue and rewinds the source under it.
//   - The source's FFmpeg objects are written only by Open and Close, while
//     no reader runs and the device callback is not running for this player.
//     The reader reads and Seek seeks them under the format lock; the
//     reader's part holds what else the reader thread alone uses.
//   - The fields marked "shared" are single atomic values written by one
//     thread and polled by others without a lock.
//   - Every FFmpeg call that may block (the open, a seek, a rewind, the
//     reader's reads) runs in a scope of m_cancel, which the destruction,
//     another thread's cut-off or the call's deadline cancels.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "api/velqo_player.h"
#include "audio/device_client.h"
#include "engine/cancel_token.h"
#include "engine/end_of_stream.h"
#include "engine/end_phase.h"
#include "engine/host_reports.h"
#include "engine/last_failure.h"
#include "engine/next_source.h"
#include "engine/packet_queue.h"
#include "engine/player_settings.h"
#include "engine/reader_thread.h"
#include "engine/source.h"
#include "engine/transport_guard.h"
#include "platform/condition.h"
#include "platform/lock.h"
#include "platform/thread_safety.h"
#include "engine/lib_handle_instance_base.h"

class CPlayerContext final : public LibHandleInstanceBase<PlayerHandle>, public DeviceClient {
  public:
    CPlayerContext();
    ~CPlayerContext();
    CPlayerContext(const CPlayerContext&) = delete;
    CPlayerContext& operator=(const CPlayerContext&) = delete;

    void OnAttachHandle(PlayerHandle handle) override { m_handle = handle; }
    void OnDetachHandle(PlayerHandle handle) override { m_handle = handle; }

    // Stores the state and, if it changed, tells the state callback on the
    // calling thread.
    void SetState(int32_t state);
    int32_t State() const { return m_state; }

    // The play position last reported, and the source's length in
    // microseconds (or AV_NOPTS_VALUE).
    int32_t PlayTimeMs() const { return m_reports.PlayTimeMs(); }
    // The position of the sample the device plays now.
    int32_t HeardTimeMs() const;
    // Back to 0, the play time and the heard position: an open, a stop, the
    // rewind after the end.
    void ResetPositions();
    // Until the seam is heard, the length of the source before it.
    int64_t Duration() const { return Seam().Offered() ? m_nextSource.HeldDuration() : m_source.Duration(); }

    // A reader holding back for the preload limit looks at the new one.
    void SetPreloadBufferKB(int32_t kibibytes);
    // The audio queued ahead of the decoder, in milliseconds.
    int32_t BufferedTimeMs();

    int Open(const char* url);
    int Close();
    int Play();
    int Stop();
    int Pause();
    int Seek(int32_t milliseconds);
    // Names the source that follows the current one, or (null) takes it back.
    int QueueNext(const char* url);

    // The reader thread: a seam heard leaves the source before it to be let
    // go, or a next source is to be joined (seam_join.cpp).
    bool SeamWorkWaiting() const { return Seam().HasRetired() || m_nextSource.JoinDue(); }
    void DoSeamWork();
    // The reader read the end of the current source: true when a next source
    // follows it, so that no end marker is queued. The caller holds the
    // format lock.
    bool NextSourceFollows();
    // Queues the end marker of the source read to its end (phase EndRead),
    // and marks it queued unless the queue refused it.
    void QueueEndMarker();
    // Takes a queued end marker back out (a next source named late follows).
    bool TakeBackEndMarker();

    // The host is destroying the handle: every network call of this player
    // gives up from now on, so that the teardown comes promptly.
    void BeginDestroying();
    // What cancels this player's blocking calls (cancel_token.h): the
    // destruction, the cut-offs of the transport lock holder's calls and of
    // the reader's reads, and the deadlines of each.
    CancelToken& Cancellation() { return m_cancel; }
    const CancelToken& Cancellation() const { return m_cancel; }

    // Wakes the reader thread to look again at what it waits for (the state,
    // the end of the file, the preload limit, a quit, the end played out or
    // resampler work).
    void WakeReader() override;

    // What the audio device's thread asks of the player (device_client.h).
    bool TakePacket(AVPacket& packet, PacketKind& kind, uint64_t& flushCount) override;
    uint64_t FlushCount() const override { return m_packetQueue.FlushCount(); }
    bool Paused() const override { return m_state == PLAYER_STATE_PAUSED; }
    bool Stopping() const override { return m_quit != 0; }
    int32_t Volume() const override { return m_settings.Volume(); }
    int32_t StartMuteSteps() const override { return m_settings.StartMuteSteps(); }
    // Reports the play time through the host's callback unless a stop has
    // begun. False when the callback closed or replaced the source.
    // After a wait for data, the first audio decoded again is reported as
    // the end of the wait first.
    bool ReportPlayTime(int32_t milliseconds) override
    {
        if (m_waitingForData) {
            m_waitingForData = false;
            if (!m_reports.ReportBuffering(0, m_quit, m_sourceGeneration)) {
                return false;
            }
        }
        return m_reports.ReportPlayTime(milliseconds, m_quit, m_sourceGeneration);
    }
    // Stops the player (the state callback reports STOPPED on the device
    // thread) and asks the reader to finish the end. False when the
    // transport lock is busy.
    bool ReportEndPlayedOut() override;
    bool ReportNextSourceHeard() override
    {
        return m_reports.ReportNextSourceHeard(m_quit, m_sourceGeneration);
    }
    void OnDeviceClosing() override { m_transportLock.WakeWaiters(); }
    void OnDeviceCallbackReturned() override;

    // Body of the reader thread; the argument is the player. It runs the
    // read loop of m_reader and finishes each end of the stream.
    static void ReadThreadProc(void* player);

    // Which thread runs a teardown that could not run where the last
    // reference was dropped: the player's own reader thread once it has left
    // the callback in which the host dropped it, or, for the device thread,
    // the library's service thread, to which the device callback hands it as
    // it returns.
    enum class TeardownOwner : uint8_t { None, ReaderThread, DeviceThread, ServiceThread };
    void DeferTeardown(TeardownOwner owner);
    TeardownOwner DeferredTeardownOwner() const { return m_deferredTeardown.load(); }

    // What the host has set, and what the player tells it.
    PlayerSettings m_settings;
    HostReports m_reports;

    // The open source, with its format lock.
    PlayerSource m_source;
    // The decoder, the resampler and what the device thread decodes with:
    // m_decoder (DeviceClient).

    std::atomic<int32_t> m_state{PLAYER_STATE_CLOSED}; // shared
    PacketQueue m_packetQueue;

    std::atomic<int32_t> m_quit{0}; // shared: ends the reader, starves the decoder
    // Shared: where the stream stands on its way to the end (end_phase.h).
    EndOfStreamPhase m_endPhase;

    // Serialises the transport operations of this player (TransportGuard).
    TransportLock m_transportLock;
    // Why the last open or seek failed, or why the stream ended.
    LastFailure m_lastFailure;
    // Why the stream read ends, stored by the reader as it reads the end and
    // made the last failure as the device reports the end played out.
    std::atomic<int32_t> m_endReason{PLAYER_REASON_NONE};
    // Reads the source's packets into the queue on the reader thread; how
    // that thread waits for what it needs to go on, and is waited for.
    ReaderThread m_reader{*this};

  private:
    // The player's own operations' alone (open_close.cpp, transport.cpp,
    // end_of_stream.cpp, seam_join.cpp).
    // The source named to follow the current one; its fields' guards are in
    // next_source.h.
    NextSource m_nextSource;
    // The source still has to be rewound: a rewind that the network held up
    // for too long is left to the next Play. Written under the transport lock.
    std::atomic<bool> m_rewindPending{false};
    // Moves on with every Open and Close (under the transport lock), so that
    // work begun for one source is recognised as stale once a callback has
    // closed or replaced it; read by the device thread's reports.
    std::atomic<uint32_t> m_sourceGeneration{0};

    FailureReason OpenSource(const char* url);
    void SetTimeBufferingForSource();
    void JoinNextSource();
    FailureReason OpenNextSource(const std::string& url, DecoderState*& decoder);
    void CommitNextSource(DecoderState* decoder);
    void LetHeldSourceGo();
    void TakeBackNextSource();
    void ReleaseSource();
    int StopPlayback(bool rewind);
    int NothingToPlayWith();
    void QuietPlayTimeReports();
    void WakeReaderIfRoomMade();
    void EndReader();
    // A seek's result (PLAYER_OK, PLAYER_ERR_MEDIA) and what cancelled it.
    struct SeekOutcome {
        int result;
        CancelReasons stoppedBy;
    };
    SeekOutcome SeekSource(int32_t milliseconds, int64_t boundMs);
    int RewindPromptly();
    bool SeekPossible(int32_t milliseconds) const;
    int RewindByConnectingAgain();
    int RewindByOpeningAgain(const CancelScope& seeking);
    void LockFormatCuttingOffReads() ACQUIRE(m_source.FormatLock());
    void ForgetReadError();
    bool TellEndTakenBack();
    enum class ReaderEnd { Exit, ExitAndNotify, Resume };
    ReaderEnd FinishEndOfStream();

    CancelToken m_cancel;
    std::atomic<TeardownOwner> m_deferredTeardown{TeardownOwner::None};
    // The device thread's own (and Open's, while no device callback runs for
    // this player): playing, it has found nothing to decode since
    // m_shortOfDataSince (a wall-clock reading); and it has told the host of
    // the wait, which the next audio decoded ends.
    static constexpr int32_t kWaitReportedAfterMs = 100;
    void NoteShortOfData();
    bool m_shortOfData = false;
    int32_t m_shortOfDataSince = 0;
    bool m_waitingForData = false;
};

// Hands the teardown deferred to the device thread to the service thread
// (audio/device_service.h): the device callback runs with SDL's device lock
// held, which the teardown must not wait under.
void TearDownOnServiceThread(CPlayerContext* player);

// Deleter of the registry's references: tears the player down, or defers
// that when the last reference is dropped on the player's own worker thread.
void ReleasePlayer(CPlayerContext* player);
