// A player's reader: its thread reads the source's packets into the queue,
// holds back over the preload limit, reports how far reading has got, marks
// the end of the file and resumes a broken HTTP connection. It also keeps
// how that thread waits and is waited for: the lock and the condition it
// sleeps on, and the flags through which a Play, a Stop or a Close sees
// whether it runs. What the reader thread does around the loop (the end of
// the stream, a teardown handed to it) is the player's (ReadThreadProc).
//
// Threads and guards: m_readerIdle is written by the thread that starts the
// reader and by the reader as it leaves, under m_readerWaitLock, and polled
// by others; m_readerEnding is written by the reader alone, under the lock;
// m_readerWaitsForRoom is written by the reader and polled by the device
// thread. The read position and the resume state are written by the reader
// under the source's format lock, under which a Seek moves the position
// too; Open resets them while no reader runs. The payload store is the
// reader thread's only.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

#include "engine/icy_metadata.h"
#include "engine/packet_payload_store.h"
#include "platform/condition.h"
#include "platform/lock.h"

class CPlayerContext;

class ReaderThread {
  public:
    explicit ReaderThread(CPlayerContext& player) : m_player(player) {}
    ReaderThread(const ReaderThread&) = delete;
    ReaderThread& operator=(const ReaderThread&) = delete;

    // Any thread: the reader looks again at what it waits for.
    void Wake()
    {
        {
            ScopedLock hold(m_readerWaitLock); // no reader between its check and its wait misses this
        }
        m_readerWake.NotifyAll();
    }

    // Play: waits for a reader that reads no more (it needs nothing the
    // caller holds), then claims the start of a fresh one if none runs. A
    // claimed reader counts as running from here on, so that a Stop or
    // teardown right after sees it and waits for it; StartFailed gives the
    // claim back.
    bool ClaimStart()
    {
        ScopedLock hold(m_readerWaitLock);
        while (m_readerEnding && !m_readerIdle) {
            m_readerWake.Wait(m_readerWaitLock);
        }
        return m_readerIdle.exchange(false);
    }
    void StartFailed() { m_readerIdle = true; }

    // Stop, Close: wakes the reader, which has been asked to end, and waits
    // until it has.
    void WaitUntilIdle()
    {
        ScopedLock hold(m_readerWaitLock);
        m_readerWake.NotifyAll();
        while (!m_readerIdle) {
            m_readerWake.Wait(m_readerWaitLock);
        }
    }

    bool Idle() const { return m_readerIdle; }

    // FFmpeg's read of an input's protocol.
    using ProtocolRead = int (*)(void* protocol, uint8_t* buffer, int size);
    // The reader thread, within av_read_frame under the format lock: reads
    // a source that takes ranges from its protocol, riding out breaks
    // (ranged_input.h). Any other read goes to read unchanged.
    int ReadThroughBreaks(ProtocolRead read, void* protocol, uint8_t* buffer, int size);
    // The reader thread, within its own packet read: the read's deadline
    // has passed, the open time-out without a packet (a playlist that
    // stopped growing, a stream that stalls inside the demuxer, a trickle of
    // bytes), and it is to be cut off, which ends the stream. FFmpeg's
    // interrupt callback cuts it off at the same deadline.
    bool PacketOverdue();

    // The reader holds back for the preload limit (woken when the queue
    // drains below it).
    bool WaitsForRoom() const { return m_readerWaitsForRoom; }

    // Open, while no reader runs: nothing of an earlier source's reading
    // carries over.
    void ForgetEarlierSource()
    {
        m_previousPacketPts = AV_NOPTS_VALUE;
        m_resumeStep = 0;
        m_reconnectDue = false;
        m_icyMetadata.Forget();
        m_gaveUp = false;
    }
    // Seek, under the format lock: the source has been positioned anew.
    void ReadFromNewPosition();

    // The reader thread: reads packets into the queue until the reader is to
    // end (a quit, or the end played out).
    void ReadLoop();
    // It reads no more and is about to be idle: a Play waits for it.
    void MarkEnding()
    {
        ScopedLock hold(m_readerWaitLock);
        m_readerEnding = true;
    }
    bool Ending() const { return m_readerEnding; }
    // As it leaves: the payload blocks no queued packet uses go, so that a
    // stopped player does not hold a whole file's worth.
    void ReleaseIdleBlocks() { m_payloadStore.ReleaseIdleBlocks(); }
    // Marked as it leaves; wakes a Play or Stop waiting for that.
    void MarkIdle()
    {
        ScopedLock hold(m_readerWaitLock);
        m_readerIdle = true;
        m_readerEnding = false;
        m_readerWake.NotifyAll();
    }

  private:
    bool WaitUntilReadIsDue();
    void StopWaitingForRoom();
    bool ReadIsDue() const;
    void ReadOnePass(AVPacket& packet);
    void ReadTheEnd(int32_t reason);
    void QueuePacket(AVPacket& packet);
    void FillMissingDuration(AVPacket& packet);
    void LookForRadioMetadata();
    // GaveUp: a broken network stream that did not come back in time.
    enum class FailedRead { Retry, Ended, GaveUp, Broken };
    FailedRead ClassifyFailedRead() const;
    int PrepareResume();
    int NextResumeWaitMs();
    bool ConnectLiveStreamAgain();
    int32_t MillisecondsSinceLastPacket() const;
    int64_t PacketReadDeadline() const;
    bool ReadsCutOff() const;
    bool WaitBeforeResuming(int milliseconds);
    int ReadBreakingOffTrickle(ProtocolRead read, void* protocol, uint8_t* buffer, int size);
    void AllowReadToReconnect(bool allow);

    CPlayerContext& m_player;

    PlatformLock m_readerWaitLock;
    PlatformCondition m_readerWake;
    std::atomic<bool> m_readerIdle{true};
    std::atomic<bool> m_readerWaitsForRoom{false};
    bool m_readerEnding = false;

    // Under the format lock: the last audio packet read, and the wall-clock
    // reading of it, from which a broken HTTP connection's time-out counts.
    int64_t m_previousPacketPts = AV_NOPTS_VALUE;
    int32_t m_lastPacketClock = 0;
    // Under the format lock: from when a trickle of bytes without a packet
    // counts, the last packet or the last time such a trickle was broken off.
    int32_t m_quietSinceClock = 0;
    // Resuming a broken HTTP connection, under the format lock: the back-off
    // step, the breaks since the last packet; and a stream without ranges to
    // be connected again before the next read.
    int m_resumeStep = 0;
    bool m_reconnectDue = false;
    // Under the format lock while a metadata callback is registered: what
    // the radio said last, and what it says anew, reported once the lock is
    // let go.
    IcyMetadataWatch m_icyMetadata;
    std::vector<MetadataChange> m_metadataChanges;
    // Under the format lock: the reader's own av_read_frame is running (the
    // reads that ride out breaks).
    bool m_readingPackets = false;
    // Under the format lock: a break outlasted the time-out, and the stream
    // ends; until a seek positions it anew.
    bool m_gaveUp = false;
    // The reader thread's own: it waited before this read (a pause, the
    // preload limit), which is no silence of the source.
    bool m_waitedForRead = false;

    PacketPayloadStore m_payloadStore;
};
