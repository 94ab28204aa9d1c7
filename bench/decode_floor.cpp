// decode_floor - the least work any player of FILE must do: read its first
// audio stream, decode every packet and convert the frames to signed 16-bit
// interleaved stereo at 44100 Hz, with the FFmpeg calls the library makes
// (avformat_open_input, avformat_find_stream_info, av_read_frame,
// avcodec_send_packet / avcodec_receive_frame, and swr_convert only when the
// source is not already in that format). The PCM goes nowhere, unless
// --out FILE asks for it (to compare with other decodings).
//
//   decode_floor FILE [--out PCMFILE]
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr AVSampleFormat kFormat = AV_SAMPLE_FMT_S16;

// The return value is main's exit status: 1 for a failure at run time, where a wrong command line
// gives 2.
int Fail(const char* what)
{
    std::fprintf(stderr, "decode_floor: %s\n", what);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    // Accepts FILE alone (argc 2) or FILE --out PCMFILE (argc 4); a trailing --out without a name
    // makes argc 3 and gets the usage text.
    if (argc != 2 && !(argc == 4 && std::strcmp(argv[2], "--out") == 0)) {
        std::fprintf(stderr, "usage: %s FILE [--out PCMFILE]\n", argv[0]);
        return 2;
    }
    FILE* out = nullptr;
    // The file is opened only when argc is 4; otherwise out stays null, which turns off the writes
    // below.
    if (argc == 4 && (out = std::fopen(argv[3], "wb")) == nullptr) {
        return Fail("cannot write the output file");
    }

    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, argv[1], nullptr, nullptr) != 0) {
        return Fail("cannot open the source");
    }
    if (avformat_find_stream_info(format, nullptr) < 0) {
        return Fail("no stream information");
    }
    int streamIndex = -1;
    // Stops at the first audio stream: with video at 0 and audio at 1 and 2, streamIndex becomes
    // 1.
    for (unsigned i = 0; i < format->nb_streams && streamIndex < 0; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            streamIndex = static_cast<int>(i);
        }
    }
    if (streamIndex < 0) {
        return Fail("no audio stream");
    }
    AVStream* stream = format->streams[streamIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    // An unknown codec leaves decoder null too, so the next test covers both cases.
    AVCodecContext* decoder = codec != nullptr ? avcodec_alloc_context3(codec) : nullptr;
    if (decoder == nullptr || avcodec_parameters_to_context(decoder, stream->codecpar) < 0) {
        return Fail("no decoder");
    }
    // Copying the codec parameters does not set this; without it the decoder cannot tell the unit
    // of the packets' timestamps.
    decoder->pkt_timebase = stream->time_base;
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
        return Fail("cannot open the decoder");
    }

    AVChannelLayout stereo{};
    av_channel_layout_default(&stereo, 2);
    SwrContext* swr = nullptr;
    // The input that swr was built for; meaningful only while swr is not null.
    int swrFormat = AV_SAMPLE_FMT_NONE;
    int swrChannels = 0;
    int swrRate = 0;
    std::vector<uint8_t> converted;

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    uint64_t framesOut = 0;
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index != streamIndex) {
            av_packet_unref(packet);
            continue;
        }
        // A refused packet is skipped and decoding goes on with the next one.
        if (avcodec_send_packet(decoder, packet) < 0) {
            av_packet_unref(packet);
            continue;
        }
        // The decoder holds its own reference to whatever data it still needs, so the packet can
        // be released before the frames are fetched.
        av_packet_unref(packet);
        // One packet may yield no frame or several; taking them until the call fails makes room
        // for the next packet.
        while (avcodec_receive_frame(decoder, frame) == 0) {
            const int channels = frame->ch_layout.nb_channels;
            AVChannelLayout inputLayout{};
            // Built from the channel count alone, so a 2-channel frame counts as stereo whatever
            // layout it carries.
            av_channel_layout_default(&inputLayout, channels);
            const bool direct = frame->format == kFormat && frame->sample_rate == kRate &&
                                av_channel_layout_compare(&inputLayout, &stereo) == 0;
            if (direct) {
                framesOut += static_cast<uint64_t>(frame->nb_samples);
                if (out != nullptr) {
                    // A frame is 2 channels of 2 bytes, interleaved in the first plane: 1024
                    // frames write 4096 bytes.
                    std::fwrite(frame->data[0], 4, static_cast<size_t>(frame->nb_samples), out);
                }
            } else {
                // The resampler carries samples over from one frame to the next, so it is kept
                // until the input format changes.
                if (swr == nullptr || swrFormat != frame->format || swrChannels != channels ||
                    swrRate != frame->sample_rate) {
                    swr_free(&swr);
                    if (swr_alloc_set_opts2(&swr, &stereo, kFormat, kRate, &inputLayout,
                                            static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0,
                                            nullptr) < 0 ||
                        swr_init(swr) < 0) {
                        return Fail("cannot build the resampler");
                    }
                    swrFormat = frame->format;
                    swrChannels = channels;
                    swrRate = frame->sample_rate;
                }
                // An upper bound that includes samples still held in the resampler; swr_convert
                // may return fewer.
                const int capacity = swr_get_out_samples(swr, frame->nb_samples);
                // Four bytes per output frame plus 64 spare: a capacity of 941 gives 3828 bytes.
                // The data pointer is taken after this, since resizing can move the storage.
                converted.resize(static_cast<size_t>(capacity) * 4 + 64);
                uint8_t* output[1] = {converted.data()};
                const int got =
                    swr_convert(swr, output, capacity, const_cast<const uint8_t**>(frame->extended_data),
                                frame->nb_samples);
                // Zero means the resampler kept the input for later, a negative value an error;
                // neither adds to the count or the file.
                if (got > 0) {
                    framesOut += static_cast<uint64_t>(got);
                    if (out != nullptr) {
                        std::fwrite(converted.data(), 4, static_cast<size_t>(got), out);
                    }
                }
            }
            av_channel_layout_uninit(&inputLayout);
            av_frame_unref(frame);
        }
    }
    if (out != nullptr) {
        std::fclose(out);
    }
    // Counted at the target rate, so 441000 frames are ten seconds of audio.
    std::fprintf(stderr, "decode_floor: %llu frames\n", static_cast<unsigned long long>(framesOut));
    av_frame_free(&frame);
    av_packet_free(&packet);
    // Still null when no frame needed converting, which swr_free accepts.
    swr_free(&swr);
    av_channel_layout_uninit(&stereo);
    avcodec_free_context(&decoder);
    avformat_close_input(&format);
    return 0;
}
