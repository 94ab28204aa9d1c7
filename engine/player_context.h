// One player: the record behind a player handle, with its settings, its
// callbacks, everything that belongs to the opened source, and the flags
// through which the host's threads, the reader thread and the audio device's
// thread steer one another.
//
// Threads and guards:
//   - Open, Close, Play, Stop, Pause and Seek run under m_transportLock
//     (TransportGuard) on host threads. At the end of the stream the audio
//     device's thread reports the stop under it, and the reader thread then
//     empties the queue and rewinds the source under it.
//   - The source's FFmpeg objects are written only by Open and Close, while
//     no reader runs and the device callback is not running for this player.
//     The reader reads and Seek seeks them under m_formatLock.
//   - The fields marked "shared" are single atomic values written by one
//     thread and polled by others without a lock.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "api/velqo_player.h"
#include "audio/device_client.h"
#include "engine/callback_slot.h"
#include "engine/end_of_stream.h"
#include "engine/packet_payload_store.h"
#include "engine/packet_queue.h"
#include "engine/transport_guard.h"
#include "platform/condition.h"
#include "platform/lock.h"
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

    int Open(const char* url);
    int Close();
    int Play();
    int Stop();
    int Pause();
    int Seek(int32_t milliseconds);

    // The host is destroying the handle: every network call of this player
    // gives up from now on, so that the teardown comes promptly.
    void BeginDestroying();

    // Wakes the reader thread to look again at what it waits for (the state,
    // the end of the file, the preload limit, a quit, the end played out or
    // resampler work).
    void WakeReader() override;

    // What the audio device's thread asks of the player (device_client.h).
    bool TakePacket(AVPacket& packet, PacketKind& kind, uint64_t& flushCount) override;
    uint64_t FlushCount() const override { return m_packetQueue.FlushCount(); }
    void PacketTaken() override;
    bool Paused() const override { return m_state == PLAYER_STATE_PAUSED; }
    bool Stopping() const override { return m_quit != 0; }
    int32_t Volume() const override { return m_volume; }
    // Reports the play time through the host's callback unless a stop has
    // begun. False when the callback closed or replaced the source.
    bool ReportPlayTime(int64_t pts) override;
    // Stops the player (the state callback reports STOPPED on the device
    // thread) and asks the reader to finish the end. False when the
    // transport lock is busy.
    bool ReportEndPlayedOut() override;
    void OnDeviceClosing() override { m_transportLock.WakeWaiters(); }
    void OnDeviceCallbackReturned() override;

    // FFmpeg's interrupt callback: 1 aborts the blocking operation.
    static int OpenInterruptCallback(void* opaque);

    // Body of the reader thread; the argument is the player.
    static void ReadThreadProc(void* player);

    // Which thread runs a teardown that could not run where the last
    // reference was dropped: the player's own reader thread once it has left
    // the callback in which the host dropped it, or, for the device thread, a
    // worker that the device callback starts as it returns.
    enum class TeardownOwner : uint8_t { None, ReaderThread, DeviceThread, WorkerThread };
    void DeferTeardown(TeardownOwner owner);
    TeardownOwner DeferredTeardownOwner() const { return m_deferredTeardown.load(); }

    // Callbacks carry this handle (set by PlayerCreateHandle).
    std::atomic<PlayerHandle> m_playerHandle{nullptr};
    // The host's callbacks, each read and replaced under m_callbackLock.
    SpinningLock m_callbackLock{kCallbackLockSpinCount};
    CallbackSlot<PlayerTimeCallback> m_playTimeCallback;
    CallbackSlot<PlayerTimeCallback> m_readTimeCallback;
    CallbackSlot<PlayerEosCallback> m_eosCallback;
    CallbackSlot<PlayerStateCallback> m_stateCallback;

    // The open source.
    AVFormatContext* m_formatCtx = nullptr;
    int32_t m_audioStreamIndex = 0;
    // The decoder, the resampler and what the device thread decodes with:
    // m_decoder (DeviceClient).

    std::atomic<int32_t> m_volume{64};            // shared: 0..128
    std::atomic<int64_t> m_duration{0};           // microseconds, or AV_NOPTS_VALUE
    std::atomic<int32_t> m_preloadBufferKB{1024}; // shared: 0 = no limit
    std::atomic<int32_t> m_timeBufferingMs{2000};
    double m_timeBase = 0.0;                      // seconds per tick of the stream
    int64_t m_previousPacketPts = AV_NOPTS_VALUE; // under m_formatLock: the last audio packet read
    std::atomic<int32_t> m_playTimeMs{0};         // shared
    std::atomic<int32_t> m_openStartClock{0};
    std::atomic<int32_t> m_openTimeoutSec{20};
    std::atomic<int32_t> m_state{PLAYER_STATE_CLOSED}; // shared
    PlatformLock m_formatLock;
    PacketQueue m_packetQueue;
    PacketPayloadStore m_payloadStore; // the reader thread only

    std::atomic<int32_t> m_quit{0}; // shared: ends the reader, starves the decoder
    std::atomic<int32_t> m_eof{0};  // shared: the reader has read the end

    // Serialises the transport operations of this player (TransportGuard).
    TransportLock m_transportLock;
    // Threads waiting to cut the transport lock holder's network call off.
    std::atomic<int> m_cutOffRequests{0};
    // The handle is being destroyed: every network call gives up.
    std::atomic<bool> m_destroying{false};
    // Cuts off a blocked demuxer read while the reader is asked to end (or a
    // seek waits for the read to finish).
    std::atomic<bool> m_abortReads{false};
    // The open time-out, or a cut-off, stopped a read of the opening.
    std::atomic<bool> m_openInterrupted{false};
    // A seek by the transport lock holder gives up at this wall-clock
    // reading; m_deadlinePassed tells that it did.
    std::atomic<bool> m_deadlineArmed{false};
    std::atomic<int32_t> m_deadlineClock{0};
    std::atomic<bool> m_deadlinePassed{false};
    // The source still has to be rewound: a rewind that the network held up
    // for too long is left to the next Play.
    std::atomic<bool> m_rewindPending{false};
    // The source is a local file (FFmpeg's file protocol), which seeks
    // without the network.
    bool m_sourceIsLocal = false;
    // The source is read over HTTP(S): a read that fails for a broken
    // connection is tried again until the open time-out has passed since
    // the last packet (m_lastPacketClock, a wall-clock reading).
    bool m_sourceIsHttp = false;
    // The source tells its length in bytes: without one, a clean close by
    // the server is the end of the stream.
    bool m_sourceHasLength = false;
    // The source is read over HTTP(S) from a server that takes no ranges: it
    // can be read on and connected again from its start, nothing else.
    bool m_sourceTakesNoRanges = false;
    int32_t m_lastPacketClock = 0; // under m_formatLock
    // Resuming a broken HTTP connection (the reader thread, under
    // m_formatLock): the back-off step, the breaks since the last packet;
    // and a stream without ranges to be connected again before the next
    // read.
    int m_resumeStep = 0;
    bool m_reconnectDue = false;
    // Moves on with every Open and Close, so that work begun for one source
    // is recognised as stale once a callback has closed or replaced it.
    std::atomic<uint32_t> m_sourceGeneration{0};
    // The reader waits on m_readerWake, under m_readerWaitLock, for what it
    // needs to go on; EndReader waits there for m_readerIdle.
    PlatformLock m_readerWaitLock;
    PlatformCondition m_readerWake;
    std::atomic<bool> m_readerIdle{true}; // shared: no reader thread runs
    // The device has played the stream out and reported STOPPED; the reader
    // finishes the end (queue, rewind) and has the host told.
    std::atomic<bool> m_endPlayedOut{false};
    // The reader holds back for the preload limit (woken when the queue
    // drains below it).
    std::atomic<bool> m_readerWaitsForRoom{false};
    // The reader reads no more (it has finished the end of the stream, or
    // left for a quit) and is about to be idle: a Play waits for it, then
    // starts a fresh one. Written only by the reader thread.
    bool m_readerEnding = false; // guarded by m_readerWaitLock

    // A play-time callback is running on the device thread; Stop waits for
    // it to return (holding no lock) so that none arrives after Stop.
    PlatformLock m_reportLock;
    PlatformCondition m_reportDone;
    std::atomic<int> m_reportWaiters{0};       // changed under m_reportLock
    std::atomic<bool> m_reportInFlight{false}; // set under m_reportLock

  private:
    bool OpenSource(const char* url);
    void ReleaseSource();
    int StopPlayback(bool rewind);
    void QuietPlayTimeReports();
    void EndReader();
    int SeekSource(int32_t milliseconds, int boundMs);
    int RewindPromptly();
    bool SeekPossible(int32_t milliseconds) const;
    int RewindByConnectingAgain();
    void LockFormatCuttingOffReads();
    void ForgetReadError();
    void ReadLoop();
    bool WaitUntilReadIsDue();
    bool ReadIsDue() const;
    void ReadOnePass(AVPacket& packet);
    void QueuePacket(AVPacket& packet);
    enum class FailedRead { Retry, Ended, Broken };
    FailedRead ClassifyFailedRead(int32_t readStartClock) const;
    int PrepareResume();
    bool ConnectLiveStreamAgain();
    void AllowReadToReconnect(bool allow);
    void FillMissingDuration(AVPacket& packet);
    EosNotice EndOfStreamNotice();
    void TellEndTakenBack();
    enum class ReaderEnd { Exit, ExitAndNotify, Resume };
    ReaderEnd FinishEndOfStream();

    std::atomic<TeardownOwner> m_deferredTeardown{TeardownOwner::None};
};

// Waits until every player constructed has been torn down: a teardown handed
// to a player's own thread counts until it is done.
void WaitUntilNoPlayerLives();

// Hands the teardown deferred to the device thread to a worker thread: the
// device callback runs with SDL's device lock held, which the teardown must
// not wait under.
void TearDownOnWorker(CPlayerContext* player);

// Deleter of the registry's references: tears the player down, or defers
// that when the last reference is dropped on the player's own worker thread.
void ReleasePlayer(CPlayerContext* player);
