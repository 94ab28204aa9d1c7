/*
 * minimal_sdl_player FILE [--out PCMFILE] - the least a player on SDL's audio
 * device must do, as the reference for the library's own cost. It opens FILE
 * with FFmpeg and SDL's legacy device as the library opens it (44100 Hz,
 * AUDIO_S16LSB, stereo, 1024-frame buffers); the device callback reads,
 * decodes and converts on demand (swr to s16 stereo 44100 Hz, or a plain copy
 * when the decoder already gives that), straight into the device's buffer,
 * keeping over only what of a frame does not fit there. No reader thread, no
 * queue, no volume, no mixing.
 *
 * The main thread sleeps on a semaphore that the callback posts once the
 * whole stream has been handed to the device, so while it plays only SDL's
 * device thread wakes. With --out, the callback also writes what it gave the
 * device to PCMFILE (raw s16le stereo), to compare the conversion with
 * bench/decode_floor's; the benchmarks never ask for that copy.
 *
 * Exit status: 0 once the stream was played to its end, 1 on a failure.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <SDL2/SDL.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>

enum { kRate = 44100, kChannels = 2, kBytesPerFrame = 4, kDeviceFrames = 1024 };

/* Everything below is touched by the device thread only, from the moment the
 * device is unpaused until g_done is posted. */
static AVFormatContext* g_format = NULL;
static AVCodecContext* g_decoder = NULL;
static SwrContext* g_swr = NULL;
static AVPacket* g_packet = NULL;
static AVFrame* g_frame = NULL;
static int g_streamIndex = -1;
static int g_direct = 0;      /* the decoder gives s16 stereo 44100 Hz already */
static int g_frameOffset = 0; /* frames of g_frame already copied (direct only) */
static int g_inputEnded = 0;  /* the demuxer has ended; the decoder was told */
static int g_resamplerFlushed = 0;
static uint8_t* g_carry = NULL; /* a converted frame that did not fit the buffer */
static int g_carryCapacity = 0; /* in frames; grows with the first frames only */
static int g_carryFrames = 0;
static int g_carryOffset = 0;
static int g_finished = 0;
static Uint64 g_framesPlayed = 0;
static FILE* g_copy = NULL;
static SDL_sem* g_done = NULL;

static int Fail(const char* what)
{
    fprintf(stderr, "minimal_sdl_player: %s\n", what);
    return 1;
}

/* Receives the decoder's next frame into g_frame, reading and sending packets
 * as the decoder asks for them. 0 once the decoder has given its last frame. */
static int DecodeNextFrame(void)
{
    for (;;) {
        const int received = avcodec_receive_frame(g_decoder, g_frame);
        if (received == 0) {
            return 1;
        }
        if (received != AVERROR(EAGAIN) || g_inputEnded) {
            return 0;
        }
        for (;;) {
            if (av_read_frame(g_format, g_packet) < 0) {
                g_inputEnded = 1;
                avcodec_send_packet(g_decoder, NULL);
                break;
            }
            const int ours = g_packet->stream_index == g_streamIndex;
            if (ours) {
                avcodec_send_packet(g_decoder, g_packet); /* a bad packet is dropped */
            }
            av_packet_unref(g_packet);
            if (ours) {
                break;
            }
        }
    }
}

/* Builds the resampler for the decoder's output format. */
static int PrepareConversion(void)
{
    AVChannelLayout input;
    AVChannelLayout stereo;
    av_channel_layout_default(&input, g_decoder->ch_layout.nb_channels);
    av_channel_layout_default(&stereo, kChannels);
    g_direct = g_decoder->sample_fmt == AV_SAMPLE_FMT_S16 && g_decoder->sample_rate == kRate &&
               av_channel_layout_compare(&input, &stereo) == 0;
    int ready = 1;
    if (!g_direct) {
        ready = swr_alloc_set_opts2(&g_swr, &stereo, AV_SAMPLE_FMT_S16, kRate, &input, g_decoder->sample_fmt,
                                    g_decoder->sample_rate, 0, NULL) == 0 &&
                swr_init(g_swr) == 0;
    }
    av_channel_layout_uninit(&input);
    av_channel_layout_uninit(&stereo);
    return ready;
}

/* Copies what is left of the last converted frame that did not fit. */
static int TakeCarried(Uint8* out, int frames)
{
    int count = g_carryFrames - g_carryOffset;
    count = count < frames ? count : frames;
    memcpy(out, g_carry + (size_t)g_carryOffset * kBytesPerFrame, (size_t)count * kBytesPerFrame);
    g_carryOffset += count;
    return count;
}

/* Fills up to `frames` frames at `out` from what the decoder gives; 0 at the
 * end of the stream. A frame is converted whole, straight into the device
 * buffer when it fits there, or else into the carry-over, whose rest goes
 * into the next buffer. (Asking swr for less than a whole frame makes it
 * keep the rest of its input and costs more than that one copy.) */
static int ProduceFrames(Uint8* out, int frames)
{
    uint8_t* output[1] = {out};
    if (g_direct) {
        if (g_frameOffset >= g_frame->nb_samples) {
            av_frame_unref(g_frame);
            g_frameOffset = 0;
            if (!DecodeNextFrame()) {
                return 0;
            }
        }
        int count = g_frame->nb_samples - g_frameOffset;
        count = count < frames ? count : frames;
        memcpy(out, g_frame->data[0] + (size_t)g_frameOffset * kBytesPerFrame,
               (size_t)count * kBytesPerFrame);
        g_frameOffset += count;
        return count;
    }
    if (g_carryOffset < g_carryFrames) {
        return TakeCarried(out, frames);
    }
    while (!g_resamplerFlushed) {
        const uint8_t** input = NULL; /* null: the end, the filter's last samples */
        int inputFrames = 0;
        if (DecodeNextFrame()) {
            input = (const uint8_t**)g_frame->extended_data;
            inputFrames = g_frame->nb_samples;
        } else {
            g_resamplerFlushed = 1;
        }
        const int bound = swr_get_out_samples(g_swr, inputFrames);
        int got = 0;
        if (bound <= frames) {
            got = swr_convert(g_swr, output, frames, input, inputFrames);
            av_frame_unref(g_frame);
            if (got > 0) {
                return got;
            }
            continue; /* the filter's delay has swallowed it */
        }
        if (bound > g_carryCapacity) {
            uint8_t* grown = av_realloc(g_carry, (size_t)bound * kBytesPerFrame);
            if (grown == NULL) {
                return 0;
            }
            g_carry = grown;
            g_carryCapacity = bound;
        }
        uint8_t* carry[1] = {g_carry};
        got = swr_convert(g_swr, carry, g_carryCapacity, input, inputFrames);
        av_frame_unref(g_frame);
        if (got > 0) {
            g_carryFrames = got;
            g_carryOffset = 0;
            return TakeCarried(out, frames);
        }
    }
    return 0;
}

static void SDLCALL FillDeviceBuffer(void* userdata, Uint8* stream, int length)
{
    (void)userdata;
    int frames = length / kBytesPerFrame;
    Uint8* out = stream;
    while (frames > 0 && !g_finished) {
        const int got = ProduceFrames(out, frames);
        if (got == 0) {
            g_finished = 1;
            SDL_SemPost(g_done);
            break;
        }
        if (g_copy != NULL) {
            fwrite(out, kBytesPerFrame, (size_t)got, g_copy);
        }
        out += (size_t)got * kBytesPerFrame;
        frames -= got;
        g_framesPlayed += (Uint64)got;
    }
    memset(out, 0, (size_t)(stream + length - out));
}

static int OpenSource(const char* path)
{
    if (avformat_open_input(&g_format, path, NULL, NULL) != 0 ||
        avformat_find_stream_info(g_format, NULL) < 0) {
        return Fail("cannot open the source");
    }
    for (unsigned i = 0; i < g_format->nb_streams && g_streamIndex < 0; ++i) {
        if (g_format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            g_streamIndex = (int)i;
        }
    }
    if (g_streamIndex < 0) {
        return Fail("no audio stream");
    }
    const AVStream* stream = g_format->streams[g_streamIndex];
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    g_decoder = codec != NULL ? avcodec_alloc_context3(codec) : NULL;
    if (g_decoder == NULL || avcodec_parameters_to_context(g_decoder, stream->codecpar) < 0) {
        return Fail("no decoder");
    }
    g_decoder->pkt_timebase = stream->time_base;
    if (avcodec_open2(g_decoder, codec, NULL) < 0 || !PrepareConversion()) {
        return Fail("cannot open the decoder or build the resampler");
    }
    g_packet = av_packet_alloc();
    g_frame = av_frame_alloc();
    return g_packet != NULL && g_frame != NULL ? 0 : Fail("out of memory");
}

int main(int argc, char** argv)
{
    if (argc != 2 && !(argc == 4 && strcmp(argv[2], "--out") == 0)) {
        fprintf(stderr, "usage: minimal_sdl_player FILE [--out PCMFILE]\n");
        return 2;
    }
    if (argc == 4 && (g_copy = fopen(argv[3], "wb")) == NULL) {
        return Fail("cannot write the output file");
    }
    if (OpenSource(argv[1]) != 0) {
        return 1;
    }
    SDL_AudioSpec wanted;
    SDL_zero(wanted);
    wanted.freq = kRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = kChannels;
    wanted.samples = kDeviceFrames;
    wanted.callback = FillDeviceBuffer;
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO) != 0 || (g_done = SDL_CreateSemaphore(0)) == NULL ||
        SDL_OpenAudio(&wanted, NULL) < 0) {
        fprintf(stderr, "minimal_sdl_player: %s\n", SDL_GetError());
        return 1;
    }
    SDL_PauseAudio(0);
    SDL_SemWait(g_done);
    SDL_CloseAudio();
    SDL_DestroySemaphore(g_done);
    SDL_Quit();
    if (g_copy != NULL) {
        fclose(g_copy);
    }
    fprintf(stderr, "minimal_sdl_player: %llu frames\n", (unsigned long long)g_framesPlayed);
    av_frame_free(&g_frame);
    av_packet_free(&g_packet);
    swr_free(&g_swr);
    av_free(g_carry);
    avcodec_free_context(&g_decoder);
    avformat_close_input(&g_format);
    return 0;
}
