// Opening the demuxer of a source and working out how it is read.
#include "engine/source.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>

extern "C" {
#include <libavutil/opt.h>
}

#include "engine/allowed_protocols.h"
#include "engine/ffmpeg_messages.h"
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

// Two openings of one URL found the same audio: a decoder opened for one
// decodes the other.
bool SameAudioStream(const AVStream& one, const AVStream& other)
{
    const AVCodecParameters& a = *one.codecpar;
    const AVCodecParameters& b = *other.codecpar;
    return one.index == other.index && a.codec_id == b.codec_id && a.sample_rate == b.sample_rate &&
           a.ch_layout.nb_channels == b.ch_layout.nb_channels &&
           av_cmp_q(one.time_base, other.time_base) == 0;
}

bool IsText(const AVFormatContext& format)
{
    return format.iformat != nullptr && std::strcmp(format.iformat->name, "tty") == 0;
}

} // namespace

bool IsLocalFileUrl(const char* url)
{
    const char* protocol = avio_find_protocol_name(url);
    return protocol != nullptr && std::strcmp(protocol, "file") == 0;
}

int PlayerSource::Open(const char* url, int32_t timeoutSeconds, const AVIOInterruptCB& interrupt,
                       const CancelScope& opening, bool askForIcyMetadata)
{
    m_url = url;
    m_interrupt = interrupt;
    m_askForIcyMetadata = askForIcyMetadata;
    // A Windows host may name a file in its ANSI code page.
    std::string ffmpegUrl;
    if (!UrlForFfmpeg(PathForFfmpeg(url), &ffmpegUrl)) {
        return AVERROR_PROTOCOL_NOT_FOUND; // nothing was opened
    }
    url = ffmpegUrl.c_str();
    avformat_network_init();
    InstallFfmpegMessageWatch();

    m_formatCtx = avformat_alloc_context();
    if (m_formatCtx == nullptr) {
        return AVERROR(ENOMEM);
    }
    // The callback stays installed for the life of the source: FFmpeg's
    // input layer keeps its own copy for later reads, and demuxers that open
    // further connections (playlists, reconnects) take it from the context.
    // After the opening it only cuts a call off when asked to.
    CheckCertificatesOfNestedInputs(*m_formatCtx);
    m_formatCtx->interrupt_callback = interrupt;
    // Every input opened for this source, nested ones included, inherits it.
    if (av_opt_set(m_formatCtx, "protocol_whitelist", kAllowedProtocols, 0) < 0) {
        return AVERROR(ENOMEM);
    }
    // On failure FFmpeg has freed the context and cleared the pointer.
    const int opened = avformat_open_input(&m_formatCtx, url, nullptr,
                                           OpenOptions(url, timeoutSeconds, askForIcyMetadata).Dictionary());
    if (opened != 0 || opening.StoppedBy().Any()) {
        return opening.StoppedBy().Any() ? AVERROR_EXIT : opened;
    }
    const int probed = avformat_find_stream_info(m_formatCtx, nullptr);
    if (probed < 0 || opening.StoppedBy().Any()) {
        return opening.StoppedBy().Any() ? AVERROR_EXIT : probed;
    }
    m_duration = m_formatCtx->duration;
    m_sourceIsLocal = IsLocalFileUrl(url);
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
        // FFmpeg reads a text file named .txt as ANSI art, a picture: no
        // media for an audio player, rather than media without audio.
        return IsText(*m_formatCtx) ? AVERROR_INVALIDDATA : AVERROR_STREAM_NOT_FOUND;
    }
    m_audioStreamIndex = streamIndex;
    const AVStream& stream = *m_formatCtx->streams[streamIndex];
    m_sourceRefusesSeeks = PlaylistSeeksWrong(*m_formatCtx, stream);
    m_timeBase = av_q2d(stream.time_base);
    const bool runningClock = (m_formatCtx->iformat->flags & AVFMT_TS_DISCONT) != 0;
    m_startTicks =
        runningClock && stream.start_time != AV_NOPTS_VALUE && stream.start_time > 0 ? stream.start_time : 0;
    m_tags.Take(*m_formatCtx, streamIndex);
    return 0;
}

void PlayerSource::Exchange(PlayerSource& other)
{
    std::swap(m_formatCtx, other.m_formatCtx);
    std::swap(m_audioStreamIndex, other.m_audioStreamIndex);
    std::swap(m_timeBase, other.m_timeBase);
    std::swap(m_startTicks, other.m_startTicks);
    m_duration = other.m_duration.exchange(m_duration.load());
    std::swap(m_sourceIsLocal, other.m_sourceIsLocal);
    std::swap(m_sourceIsHttp, other.m_sourceIsHttp);
    std::swap(m_sourceHasLength, other.m_sourceHasLength);
    std::swap(m_byteLength, other.m_byteLength);
    std::swap(m_sourceTakesNoRanges, other.m_sourceTakesNoRanges);
    std::swap(m_sourceRefusesSeeks, other.m_sourceRefusesSeeks);
    std::swap(m_url, other.m_url);
    std::swap(m_askForIcyMetadata, other.m_askForIcyMetadata);
    for (PlayerSource* source : {this, &other}) {
        source->m_tags.Forget();
        if (source->m_formatCtx != nullptr) {
            source->m_tags.Take(*source->m_formatCtx, source->m_audioStreamIndex);
        }
    }
}

int PlayerSource::OpenAgain(int32_t timeoutSeconds, const CancelScope& opening)
{
    PlayerSource fresh;
    int opened = fresh.Open(m_url.c_str(), timeoutSeconds, m_interrupt, opening, m_askForIcyMetadata);
    if (opened == 0 && !SameAudioStream(fresh.AudioStream(), AudioStream())) {
        opened = AVERROR_STREAM_NOT_FOUND; // not the media the decoder was opened for
    }
    if (opened == 0) {
        std::swap(m_formatCtx, fresh.m_formatCtx);
    }
    fresh.Close(); // the demuxer given up, or the new one if it did not open whole
    return opened;
}

void PlayerSource::Close()
{
    m_tags.Forget();
    if (m_formatCtx != nullptr) {
        avformat_close_input(&m_formatCtx);
    }
}
