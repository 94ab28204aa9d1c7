// A player's source: the demuxer of what Open opened, the first audio stream
// in it, and what the opening found out about how it is read.
//
// Threads and guards: Open and Close run on the transport lock holder's
// thread while no reader runs and the device callback is not running for
// the player, and they alone write these fields. The reader reads and Seek
// seeks the demuxer under the format lock (FormatLock()); the length is
// read by host threads without a lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

extern "C" {
#include <libavformat/avformat.h>
}

#include "engine/cancel_token.h"
#include "engine/source_tags.h"
#include "platform/lock.h"

// True for a path or URL that FFmpeg reads with its file protocol.
bool IsLocalFileUrl(const char* url);

class PlayerSource {
  public:
    PlayerSource() = default;
    PlayerSource(const PlayerSource&) = delete;
    PlayerSource& operator=(const PlayerSource&) = delete;

    // Opens the demuxer for url (refused at once when its scheme is none
    // that plays: allowed_protocols.h) with the interrupt callback installed for
    // the life of the source, reads its stream information and finds its
    // first audio stream. Returns 0, or FFmpeg's error code on failure:
    // AVERROR_STREAM_NOT_FOUND for media without audio, AVERROR_INVALIDDATA
    // for text, AVERROR_EXIT once the interrupt callback has cancelled the
    // opening scope (probing that was cut off may still report success).
    // Close frees what was made. askForIcyMetadata: see OpenOptions.
    int Open(const char* url, int32_t timeoutSeconds, const AVIOInterruptCB& interrupt,
             const CancelScope& opening, bool askForIcyMetadata);
    void Close();
    // Trades sources with other (a next source opened on its own), the
    // format lock staying with each: the caller holds this one's.
    void Exchange(PlayerSource& other);
    // Opens the same URL again as Open did, bounded by timeoutSeconds, and
    // puts the new demuxer, at the start of the media, in the place of the
    // one open now, once it has opened whole with the same audio stream
    // (the decoder goes on with it). Else the demuxer open now stays where
    // it stands. Returns 0, or what failed.
    int OpenAgain(int32_t timeoutSeconds, const CancelScope& opening);

    // Null while no source is open.
    AVFormatContext* FormatContext() const { return m_formatCtx; }
    // The source's tags, as it opened; none while no source is open.
    const SourceTags& Tags() const { return m_tags; }
    PlatformLock& FormatLock() { return m_formatLock; }

    int32_t AudioStreamIndex() const { return m_audioStreamIndex; }
    const AVStream& AudioStream() const { return *m_formatCtx->streams[m_audioStreamIndex]; }
    double TimeBase() const { return m_timeBase; }
    // The audio stream's first timestamp when the container's clock does
    // not start at 0 (MPEG-TS, and HLS of it, run a broadcast clock), else
    // 0: play and read times count from it, and seek targets are after it.
    int64_t StartTicks() const { return m_startTicks; }
    int64_t Duration() const { return m_duration; }

    // A local file (FFmpeg's file protocol), which seeks without the network.
    bool IsLocal() const { return m_sourceIsLocal; }
    // Read over HTTP(S): a read that fails for a broken connection is tried
    // again until the open time-out has passed since the last packet.
    bool IsHttp() const { return m_sourceIsHttp; }
    // The source tells its length in bytes: without one, a clean close by
    // the server is the end of the stream.
    bool HasLength() const { return m_sourceHasLength; }
    // The length in bytes, or 0 when it is not known.
    int64_t ByteLength() const { return m_byteLength; }
    // Read over HTTP(S) from a server that takes no ranges: it can be read
    // on and connected again from its start, nothing else.
    bool TakesNoRanges() const { return m_sourceTakesNoRanges; }
    // FFmpeg cannot seek it where asked (an HLS playlist of fragmented MP4
    // segments): a seek is refused rather than landing elsewhere, and a
    // rewind opens it again (OpenAgain).
    bool RefusesSeeks() const { return m_sourceRefusesSeeks; }

  private:
    AVFormatContext* m_formatCtx = nullptr;
    // What Open was given, for OpenAgain.
    std::string m_url;
    AVIOInterruptCB m_interrupt{};
    bool m_askForIcyMetadata = false;
    PlatformLock m_formatLock;
    int32_t m_audioStreamIndex = 0;
    double m_timeBase = 0.0; // seconds per tick of the stream
    int64_t m_startTicks = 0;
    std::atomic<int64_t> m_duration{0}; // microseconds, or AV_NOPTS_VALUE
    bool m_sourceIsLocal = false;
    bool m_sourceIsHttp = false;
    bool m_sourceHasLength = false;
    int64_t m_byteLength = 0;
    bool m_sourceTakesNoRanges = false;
    bool m_sourceRefusesSeeks = false;
    SourceTags m_tags;
};
