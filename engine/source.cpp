// Opening the demuxer of a source and working out how it is read.
#include "engine/source.h"

#include <algorithm>
#include <cstring>

#include "engine/open_options.h"
#include "engine/ranged_input.h"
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

// A playlist of segments other than MPEG-TS (fragmented MP4): FFmpeg's HLS
// demuxer finds the segment of a target by the playlist's durations, but
// then drops packets by the segments' own timestamps, which it reads with
// another clock than MPEG-TS's 33-bit one; such a seek lands seconds away
// from its target, or ends the stream. MPEG-TS segments seek where asked.
bool PlaylistSeeksWrong(const AVFormatContext& format, const AVStream& stream)
{
    constexpr int kMpegTsClockBits = 33;
    const char* name = format.iformat != nullptr ? format.iformat->name : "";
    return std::strcmp(name, "hls") == 0 && stream.pts_wrap_bits != kMpegTsClockBits;
}

// The demuxer reads the media through the input it was opened with, and
// positions it there: not a playlist's, which reads its segments through
// connections of its own and seeks among them itself.
bool ReadsThroughItsInput(const AVFormatContext& format)
{
    const char* name = format.iformat != nullptr ? format.iformat->name : "";
    return format.pb != nullptr && std::strcmp(name, "hls") != 0 && std::strcmp(name, "dash") != 0;
}

} // namespace

bool PlayerSource::Open(const char* url, int32_t timeoutSeconds, const AVIOInterruptCB& interrupt,
                        const std::atomic<bool>& interrupted)
{
    avformat_network_init();
    // The library writes no log: FFmpeg's messages would land on the host's
    // standard error.
    av_log_set_level(AV_LOG_QUIET);

    m_formatCtx = avformat_alloc_context();
    if (m_formatCtx == nullptr) {
        return false;
    }
    // The callback stays installed for the life of the source: FFmpeg's
    // input layer keeps its own copy for later reads, and demuxers that open
    // further connections (playlists, reconnects) take it from the context.
    // After the opening it only cuts a call off when asked to.
    CheckCertificatesOfNestedInputs(*m_formatCtx);
    m_formatCtx->interrupt_callback = interrupt;
    // A Windows host may name a file in its ANSI code page.
    const std::string path = PathForFfmpeg(url);
    url = path.c_str();
    if (avformat_open_input(&m_formatCtx, url, nullptr, OpenOptions(url, timeoutSeconds).Dictionary()) != 0) {
        return false; // FFmpeg has freed the context and cleared the pointer
    }

    if (avformat_find_stream_info(m_formatCtx, nullptr) < 0 || interrupted) {
        return false;
    }
    m_duration = m_formatCtx->duration;
    const char* protocol = avio_find_protocol_name(url);
    m_sourceIsLocal = protocol != nullptr && std::strcmp(protocol, "file") == 0;
    m_sourceIsHttp = IsHttpUrl(url);
    m_byteLength = m_formatCtx->pb != nullptr ? std::max<int64_t>(avio_size(m_formatCtx->pb), 0) : 0;
    m_sourceHasLength = m_byteLength > 0;
    const bool readOverHttp = m_sourceIsHttp && ReadsThroughItsInput(*m_formatCtx);
    m_sourceTakesNoRanges = readOverHttp && (m_formatCtx->pb->seekable & AVIO_SEEKABLE_NORMAL) == 0;
    if (readOverHttp && !m_sourceTakesNoRanges && m_sourceHasLength) {
        RideOutBreaksOf(*m_formatCtx->pb);
    }

    const int streamIndex = FindFirstAudioStream(*m_formatCtx);
    if (streamIndex < 0) {
        return false;
    }
    m_audioStreamIndex = streamIndex;
    const AVStream& stream = *m_formatCtx->streams[streamIndex];
    m_sourceRefusesSeeks = PlaylistSeeksWrong(*m_formatCtx, stream);
    m_timeBase = av_q2d(stream.time_base);
    const bool runningClock = (m_formatCtx->iformat->flags & AVFMT_TS_DISCONT) != 0;
    m_startTicks =
        runningClock && stream.start_time != AV_NOPTS_VALUE && stream.start_time > 0 ? stream.start_time : 0;
    return true;
}

void PlayerSource::Close()
{
    if (m_formatCtx != nullptr) {
        avformat_close_input(&m_formatCtx);
    }
}
