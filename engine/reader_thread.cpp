// The reader thread: reads the source's packets into the queue, holds back
// over the preload limit, reports how far reading has got and marks the end
// of the file. Once the device has played the end out, it empties the queue,
// rewinds the source and has the host told. While there is nothing to do it
// sleeps on its condition, woken by the event it waits for.
#include "engine/reader_thread.h"

extern "C" {
#include <libavutil/mathematics.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <cstring>

#include "audio/resampler.h"
#include "engine/end_of_stream.h"
#include "engine/open_options.h"
#include "engine/player_context.h"
#include "engine/thread_role.h"
#include "engine/time_units.h"
#include "platform/clock.h"
#include "platform/library_thread.h"

namespace {
// A read error that is not the end is retried after this pause, so that a
// lasting error cannot spin a core.
constexpr int kReadRetryMs = 10;
// A broken HTTP connection is resumed after these pauses, one step further
// for each break without a packet between, so that a server that fails at
// once is asked a few times a second at most; the last step repeats until
// the time-out has passed without a packet.
constexpr int kResumeBackoffMs[] = {250, 500, 1000, 2000};
constexpr int kResumeSteps = static_cast<int>(sizeof(kResumeBackoffMs) / sizeof(kResumeBackoffMs[0]));
// A larger gap between two packets' timestamps is a jump (a seek, a new
// segment), not the length of one packet.
constexpr double kLongestPacketSeconds = 1.0;
} // namespace

void CPlayerContext::ReadThreadProc(void* argument)
{
    auto* player = static_cast<CPlayerContext*>(argument);
    SetReaderThreadPlayer(player);
    ReaderEnd end = ReaderEnd::Resume;
    while (end == ReaderEnd::Resume) {
        player->m_reader.ReadLoop();
        end = player->FinishEndOfStream();
    }
    // Copies taken while the player is still ours: once the reader is marked
    // idle, a teardown may free it.
    const EosNotice notice = player->m_reports.EndOfStreamNotice();
    player->m_reader.ReleaseIdleBlocks();
    SetReaderThreadPlayer(nullptr);
    const bool tearDownHere = player->DeferredTeardownOwner() == TeardownOwner::ReaderThread;
    // From here on the reader touches the player only to tear it down, which
    // the host asked for from this thread's callback. Marked idle before the
    // host hears of the end, so that a Play from the end-of-stream callback
    // starts a fresh reader.
    player->m_reader.MarkIdle();
    if (tearDownHere) {
        delete player;
    }
    if (end == ReaderEnd::ExitAndNotify) {
        TellEndOfStream(notice);
    }
}

void ReaderThread::ReadFromNewPosition()
{
    m_previousPacketPts = AV_NOPTS_VALUE;        // no gap to measure across the jump
    m_lastPacketClock = WallClockMilliseconds(); // the time the seek took is not a silence
    m_quietSinceClock = m_lastPacketClock;
    m_gaveUp = false;
}

void ReaderThread::ReadLoop()
{
    m_readerIdle = false;
    {
        ScopedLock hold(m_player.m_source.FormatLock());
        m_lastPacketClock = WallClockMilliseconds(); // no packet is overdue yet
        m_quietSinceClock = m_lastPacketClock;
    }
    AVPacket* packet = av_packet_alloc();
    if (packet == nullptr) {
        MarkEnding(); // nothing to read into: a Play starts a fresh reader
    }
    while (packet != nullptr && WaitUntilReadIsDue()) {
        ReadOnePass(*packet);
    }
    StopWaitingForRoom();
    av_packet_free(&packet);
}

bool ReaderThread::ReadIsDue() const
{
    if (m_player.m_state == PLAYER_STATE_PAUSED || !m_player.m_endPhase.Is(EndPhase::Playing)) {
        return false;
    }
    const int32_t limitKB = m_player.m_settings.PreloadBufferKB();
    return limitKB == 0 || m_player.m_packetQueue.ByteSize() <= static_cast<int64_t>(limitKB) * 1024;
}

// Sleeps until a read is due. False when the reader is to end: a quit, or
// the end has been played out.
//
// A reader that ends for a quit marks itself ending, under the lock under
// which Play clears the quit and looks for a running reader: either this
// check sees the Play and reads on, or the Play sees the reader leave, waits
// for it and starts a fresh one. The quit is looked at before the end's
// phase, which moves to PlayedOut before its quit is raised, so that an end
// played out is never taken for a plain quit: the reader then goes on to
// finish it, or to read on if a Play takes it back first.
bool ReaderThread::WaitUntilReadIsDue()
{
    ScopedLock hold(m_readerWaitLock);
    for (;;) {
        if (m_player.m_quit != 0 || m_player.Cancellation().CancelledForGood()) {
            m_readerEnding = !m_player.m_endPhase.Is(EndPhase::PlayedOut);
            return false;
        }
        if (m_player.m_endPhase.Is(EndPhase::PlayedOut)) {
            return false;
        }
        if (ResamplerWorkWaiting(m_player.Decoder())) {
            // Built without the lock, which the device thread takes to wake
            // this one.
            m_readerWaitLock.Unlock();
            DoResamplerWork(m_player.Decoder());
            m_readerWaitLock.Lock();
            continue;
        }
        if (m_player.SeamWorkWaiting()) {
            // Opened without the lock, as the resampler is built.
            m_readerWaitLock.Unlock();
            m_player.DoSeamWork();
            m_readerWaitLock.Lock();
            continue;
        }
        if (ReadIsDue()) {
            break;
        }
        // Over the limit the queue is as full as it gets: the duration gate
        // lets packets through instead of waiting for more, and the decoder
        // wakes the reader once the queue has drained below the limit.
        const int32_t limitKB = m_player.m_settings.PreloadBufferKB();
        const bool overLimit = m_player.m_state != PLAYER_STATE_PAUSED &&
                               m_player.m_endPhase.Is(EndPhase::Playing) && limitKB != 0;
        if (overLimit != m_readerWaitsForRoom) {
            m_readerWaitsForRoom = overLimit;
            m_player.m_packetQueue.SetProducerHoldingBack(overLimit);
            continue; // the queue may have drained meanwhile
        }
        m_readerWake.Wait(m_readerWaitLock);
        m_waitedForRead = true;
    }
    StopWaitingForRoom();
    return true;
}

// The reader reads on: the duration gate waits for the time buffering again.
void ReaderThread::StopWaitingForRoom()
{
    if (m_readerWaitsForRoom) {
        m_readerWaitsForRoom = false;
        m_player.m_packetQueue.SetProducerHoldingBack(false);
    }
}

void ReaderThread::ReadOnePass(AVPacket& packet)
{
    bool audioPacket = false;
    int32_t readTimeMs = 0;
    int result = 0;
    int retryMs = kReadRetryMs;
    {
        // Held until what was read is queued, so that nothing read before a
        // seek lands behind the seek's flush marker.
        ScopedLock hold(m_player.m_source.FormatLock());
        bool readReconnects = false;
        if (m_reconnectDue) {
            CancelScope reconnecting(m_player.Cancellation(), CancelTarget::Reader);
            readReconnects = !ConnectLiveStreamAgain();
        }
        m_reconnectDue = false;
        if (readReconnects) {
            AllowReadToReconnect(true);
        }
        const int32_t readStart = WallClockMilliseconds();
        if (m_waitedForRead) {
            m_lastPacketClock = readStart; // the source was not asked meanwhile
            m_quietSinceClock = readStart;
            m_waitedForRead = false;
        }
        m_readingPackets = true;
        {
            CancelScope reading(m_player.Cancellation(), CancelTarget::Reader, PacketReadDeadline());
            result = av_read_frame(m_player.m_source.FormatContext(), &packet);
            m_gaveUp = m_gaveUp || reading.StoppedBy().DeadlinePassed();
        }
        m_readingPackets = false;
        if (readReconnects) {
            AllowReadToReconnect(false);
        }
        if (result >= 0 && !m_gaveUp) {
            // From the start of the read: one that blocked on a broken
            // connection may still give what arrived before the break.
            m_lastPacketClock = readStart;
            m_quietSinceClock = readStart;
            m_resumeStep = 0;
            LookForRadioMetadata();
        }
        const FailedRead failure = result >= 0                          ? FailedRead::Retry
                                   : result == AVERROR_EOF && !m_gaveUp ? FailedRead::Ended
                                                                        : ClassifyFailedRead();
        if (result >= 0 && m_gaveUp) {
            // What the demuxer makes of the bytes before a break it was told
            // of: a packet cut short, a parser's half frame.
            av_packet_unref(&packet);
        } else if (failure == FailedRead::Broken) {
            retryMs = PrepareResume();
        } else if (failure == FailedRead::Ended || failure == FailedRead::GaveUp) {
            result = AVERROR_EOF;
            ReadTheEnd(failure == FailedRead::GaveUp ? PLAYER_REASON_NETWORK_GAVE_UP : PLAYER_REASON_NONE);
        } else if (result >= 0 && packet.stream_index != m_player.m_source.AudioStreamIndex()) {
            av_packet_unref(&packet);
        } else if (result >= 0) {
            audioPacket = true;
            readTimeMs = TicksToMilliseconds(TicksSinceStart(packet.pts, m_player.m_source.StartTicks()),
                                             m_player.m_source.TimeBase());
            QueuePacket(packet);
        }
    }
    if (result < 0 && result != AVERROR_EOF && !m_player.Cancellation().CutOffNow(CancelTarget::Reader)) {
        // A failing source usually fails again at once. A read cut off for a
        // seek or a stop is not retried late: the seek holds the format lock
        // and the stop wakes this wait.
        ScopedLock hold(m_readerWaitLock);
        if (m_player.m_quit == 0 && !m_player.m_endPhase.Is(EndPhase::PlayedOut)) {
            m_readerWake.WaitFor(m_readerWaitLock, retryMs);
        }
    }
    if (audioPacket) {
        m_player.m_reports.ReportReadTime(readTimeMs);
    }
    for (const MetadataChange& change : m_metadataChanges) {
        m_player.m_reports.ReportMetadata(change.first.c_str(), change.second.c_str());
    }
    m_metadataChanges.clear();
}

// The source has no more to give: the reader reads no more, and the end
// marker follows the last packet, so that the device plays everything
// queued before it ends. The caller holds the format lock, under which a
// seek would take the end back again. A marker the queue refuses (no
// memory) leaves the end read but never played out, until a seek or a stop.
void ReaderThread::ReadTheEnd(int32_t reason)
{
    m_player.m_endReason = reason;
    // With a next source named, the seam follows instead of the end marker.
    if (m_player.m_endPhase.Move(EndEvent::ReadEnd) && !m_player.NextSourceFollows()) {
        m_player.QueueEndMarker();
    }
}

// What an HTTP(S) radio says anew (its name, its title), noted for the host
// when it takes it. The caller holds the format lock.
void ReaderThread::LookForRadioMetadata()
{
    AVIOContext* input = m_player.m_source.FormatContext()->pb;
    if (input != nullptr && m_player.m_source.IsHttp() && m_player.m_reports.HasMetadataCallback()) {
        m_icyMetadata.Look(*input, m_metadataChanges);
    }
}

// What a read that failed, and not at the end of the file, means. A read
// cut off by a quit request, or an error of the demuxer's own, is tried
// again. An input that can give nothing more (a connection reset, a body
// cut short, a silent connection) has ended, as at the end of the file,
// unless it is read over HTTP and broke: then it is resumed until the
// time-out has passed since the last packet. The caller holds the format
// lock.
//
// A stream without a length that the server closes cleanly has ended:
// FFmpeg's HTTP layer tells that close (an I/O error, since no length says
// where the body ends) from a reset or a time-out by its error code. Over
// TLS the two look alike, and such a stream then ends at a break too.
ReaderThread::FailedRead ReaderThread::ClassifyFailedRead() const
{
    // The flags of the failed read, not avio_feof(): that reads again, which
    // on a network source is another whole round of reconnecting after the
    // HTTP layer has given up.
    const AVIOContext* input = m_player.m_source.FormatContext()->pb;
    if (m_gaveUp) {
        return FailedRead::GaveUp;
    }
    if (m_player.Cancellation().CutOffNow(CancelTarget::Reader) || input == nullptr ||
        (input->eof_reached == 0 && input->error >= 0)) {
        return FailedRead::Retry;
    }
    // Only a connection that has given packets can have been closed at the
    // end: right after a break, the old connection reads as closed too.
    const bool closedAtTheEnd =
        !m_player.m_source.HasLength() && input->error == AVERROR(EIO) && m_resumeStep == 0;
    if (!m_player.m_source.IsHttp() || closedAtTheEnd) {
        return FailedRead::Ended;
    }
    if (MillisecondsSinceLastPacket() >= static_cast<int64_t>(m_player.m_settings.OpenTimeoutSec()) * 1000) {
        return FailedRead::GaveUp;
    }
    return FailedRead::Broken;
}

int32_t ReaderThread::MillisecondsSinceLastPacket() const
{
    return static_cast<int32_t>(static_cast<uint32_t>(WallClockMilliseconds()) -
                                static_cast<uint32_t>(m_lastPacketClock));
}

// A read of a network source is cut off once the open time-out has passed
// since the last packet. A local file is never waited for: its reads take
// the disk's time. A time-out of 0 or less, set while playing, gives up on
// breaks at once but does not cut off reads that go well.
int64_t ReaderThread::PacketReadDeadline() const
{
    const int64_t timeoutMs = static_cast<int64_t>(m_player.m_settings.OpenTimeoutSec()) * 1000;
    if (!m_player.m_source.IsHttp() || timeoutMs <= 0) {
        return CancelScope::kNoDeadline;
    }
    return m_player.Cancellation().DeadlineAfterMs(timeoutMs - MillisecondsSinceLastPacket());
}

bool ReaderThread::PacketOverdue()
{
    if (!m_readingPackets || !m_player.Cancellation().CurrentDeadlinePassed()) {
        return false;
    }
    m_gaveUp = true;
    return true;
}

// A stop, a close, a seek or the teardown wants the format lock or the
// reader back.
bool ReaderThread::ReadsCutOff() const
{
    const CancelToken& cancel = m_player.Cancellation();
    return cancel.CutOffNow(CancelTarget::Reader) || m_player.m_quit != 0 || cancel.CancelledForGood();
}

// The back-off of a break, cut short only by whatever cuts reads off (a Seek
// wakes the reader as it asks for the format lock); any other wake-up (a
// Play, a new preload limit) leaves it waiting out its time, or the server
// would be asked early. False when cut off.
bool ReaderThread::WaitBeforeResuming(int milliseconds)
{
    ScopedLock hold(m_readerWaitLock);
    const int32_t start = WallClockMilliseconds();
    while (!ReadsCutOff()) {
        const auto waited = static_cast<int32_t>(static_cast<uint32_t>(WallClockMilliseconds()) -
                                                 static_cast<uint32_t>(start));
        if (waited >= milliseconds) {
            break;
        }
        m_readerWake.WaitFor(m_readerWaitLock, milliseconds - waited);
    }
    return !ReadsCutOff();
}

// A read of a source that takes ranges fails before the end of its body when
// the connection breaks and FFmpeg's HTTP layer, which asks for the rest
// from the byte where it stopped, has given up its own few attempts (about a
// second against a server that refuses). It is tried again here, after the
// back-off, until the open time-out has passed since the last packet: the
// HTTP layer then resumes at that byte, the demuxer reads on as from a slow
// connection, and what was cut is never seen. A read on behalf of a seek or
// a rewind is passed on: those have their own bounds.
int ReaderThread::ReadThroughBreaks(ProtocolRead read, void* protocol, uint8_t* buffer, int size)
{
    if (!m_readingPackets) {
        return read(protocol, buffer, size);
    }
    const AVIOContext& input = *m_player.m_source.FormatContext()->pb;
    const int64_t timeoutMs = static_cast<int64_t>(m_player.m_settings.OpenTimeoutSec()) * 1000;
    for (;;) {
        const int result = ReadBreakingOffTrickle(read, protocol, buffer, size);
        if (result > 0 || result == AVERROR_EXIT || input.pos >= m_player.m_source.ByteLength()) {
            return result;
        }
        if (MillisecondsSinceLastPacket() >= timeoutMs) {
            m_gaveUp = true; // the stream ends here, whatever the demuxer still makes of it
            return result;
        }
        if (!WaitBeforeResuming(NextResumeWaitMs())) {
            return result;
        }
    }
}

// Bytes that arrive without a packet for a whole I/O time-out are a break
// too (a server that trickles): the connection is broken off and the rest
// asked for anew, one byte early, since the HTTP layer does not ask again
// for the byte it is at; that byte is dropped here. Once the open time-out
// has passed without a packet, the read fails and the stream ends.
int ReaderThread::ReadBreakingOffTrickle(ProtocolRead read, void* protocol, uint8_t* buffer, int size)
{
    const AVIOContext& input = *m_player.m_source.FormatContext()->pb;
    if (PacketOverdue()) {
        return AVERROR(ETIMEDOUT); // bytes, but no packet
    }
    const int64_t ioTimeoutMs =
        PlanReconnects(m_player.m_settings.OpenTimeoutSec()).ioTimeoutMicroseconds / 1000;
    const int32_t now = WallClockMilliseconds();
    const auto quietFor =
        static_cast<int32_t>(static_cast<uint32_t>(now) - static_cast<uint32_t>(m_quietSinceClock));
    if (quietFor < ioTimeoutMs || input.pos <= 0 || input.seek == nullptr) {
        return read(protocol, buffer, size);
    }
    m_quietSinceClock = now; // the next break-off, if need be, an I/O time-out later
    if (input.seek(protocol, input.pos - 1, SEEK_SET) < 0) {
        return read(protocol, buffer, size); // the old connection goes on
    }
    const int result = read(protocol, buffer, size);
    if (result <= 0) {
        return result;
    }
    std::memmove(buffer, buffer + 1, static_cast<size_t>(result - 1));
    return result > 1 ? result - 1 : read(protocol, buffer, size);
}

// The wait before resuming after a break, one step further for each break
// since the last packet, whichever read met it: one whose break came up to
// the demuxer or one riding it out inside the read, so that a server that
// fails at once is paced by one back-off from its first break. The resumed
// read is on a new connection, whose quiet time counts from here: a break-off
// of a trickle would only ask the server a second time. The caller holds the
// format lock.
int ReaderThread::NextResumeWaitMs()
{
    const int waitMs = kResumeBackoffMs[m_resumeStep < kResumeSteps ? m_resumeStep : kResumeSteps - 1];
    ++m_resumeStep;
    m_quietSinceClock = WallClockMilliseconds();
    return waitMs;
}

// Takes a broken read back (the input's end and error flags go) so that the
// next read goes on, and returns how long to wait before it. A source that
// takes ranges is resumed by FFmpeg's HTTP layer at the byte where it broke
// when it is read again; a stream without ranges is connected again before
// that read (ConnectLiveStreamAgain). The caller holds the format lock.
int ReaderThread::PrepareResume()
{
    AVIOContext* input = m_player.m_source.FormatContext()->pb;
    const int waitMs = NextResumeWaitMs();
    m_reconnectDue = input->error < 0 && m_player.m_source.TakesNoRanges();
    input->eof_reached = 0;
    input->error = 0;
    return waitMs;
}

// Connects a stream without ranges again, from wherever the server is now.
// The HTTP layer does that when told to go back to the start of the
// connection it reads, a stream without ranges having no other position.
// This goes to the HTTP layer under the input's buffer, so the demuxer
// reads on, after what the old connection gave, from the new one as from
// the old. If connecting fails, the old connection stays, its next read
// fails, and the break is paced like any other.
//
// It is done here rather than by FFmpeg's reconnecting inside a read, which
// may connect while the HTTP layer reads ICY metadata that a server
// interleaves: it then takes the new stream's first bytes for metadata and
// loses its place in the interleaving for good, so that metadata is played
// as audio and audio is dropped as metadata. A connection that broke before
// its first byte is at its start already, where the HTTP layer does not
// connect again: the next read may then reconnect itself (returns false),
// as nothing is interleaved before that byte. The caller holds the format
// lock.
bool ReaderThread::ConnectLiveStreamAgain()
{
    AVIOContext* input = m_player.m_source.FormatContext()->pb;
    int64_t readOnConnection = 0;
    if (av_opt_get_int(input, "offset", AV_OPT_SEARCH_CHILDREN, &readOnConnection) < 0 ||
        readOnConnection == 0 || input->seek == nullptr) {
        return false;
    }
    input->seek(input->opaque, 0, SEEK_SET);
    return true;
}

// For one read, lets FFmpeg's HTTP layer connect a stream without ranges
// again, which it does once the broken connection fails again (paced by its
// own waits if that fails too). Otherwise it may not, so that the server's
// clean close at the end of the stream is seen as the end.
void ReaderThread::AllowReadToReconnect(bool allow)
{
    av_opt_set_int(m_player.m_source.FormatContext()->pb, "reconnect_streamed", allow ? 1 : 0,
                   AV_OPT_SEARCH_CHILDREN);
}

void ReaderThread::QueuePacket(AVPacket& packet)
{
    FillMissingDuration(packet);
    // Under a preload limit the queue stays short, and the heap reuses the
    // payloads of packets already played for the ones read next: they keep
    // the demuxer's buffer. Without a limit the queue can grow to a whole
    // file, which the store's blocks hold at far fewer trips to the system.
    const bool queueUnbounded = m_player.m_settings.PreloadBufferKB() == 0;
    if ((queueUnbounded ? m_payloadStore.Adopt(packet) : av_packet_make_refcounted(&packet)) < 0) {
        av_packet_unref(&packet);
        return;
    }
    if (m_player.m_packetQueue.Put(packet) < 0) {
        av_packet_unref(&packet);
    } else {
        ForgetPacketPayload(packet);
    }
}

// Packets without a duration would never satisfy the time buffering, and a
// stream that does not end would never start. The duration follows from the
// codec parameters for most audio formats; where it does not (FLAC in
// fragmented MP4, as HLS serves it), the gap since the previous packet's
// timestamp stands in for it. The caller holds the format lock.
void ReaderThread::FillMissingDuration(AVPacket& packet)
{
    const int64_t previousPts = m_previousPacketPts;
    m_previousPacketPts = packet.pts;
    if (packet.duration > 0) {
        return;
    }
    const AVStream& stream = m_player.m_source.AudioStream();
    const int samples = av_get_audio_frame_duration2(stream.codecpar, packet.size);
    const int rate = stream.codecpar->sample_rate;
    if (samples > 0 && rate > 0) {
        packet.duration = av_rescale_q(samples, AVRational{1, rate}, stream.time_base);
    } else if (previousPts != AV_NOPTS_VALUE && packet.pts != AV_NOPTS_VALUE && packet.pts > previousPts) {
        const int64_t gap = SaturatingDifference(packet.pts, previousPts);
        if (static_cast<double>(gap) * m_player.m_source.TimeBase() <= kLongestPacketSeconds) {
            packet.duration = gap;
        }
    }
}
