#include "audio/decoder_stage.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
}

#include "audio/resampler.h"
#include "audio/audio_device.h"
#include "engine/player_context.h"
#include "engine/time_units.h"

uint8_t g_audioBuf[kStagingBufferBytes];

namespace {

// The packet most recently taken from a queue; its payload belongs to the
// stage until it is released.
AVPacket g_curPacket;
// Receives every decoded frame.
AVFrame* g_decodedFrame = nullptr;

// What is left of g_curPacket. With the send/receive decoding interface a
// packet is handed to the decoder whole, and its frames are received one at
// a time afterwards, so the remainder is: the packet not yet sent, frames
// the decoder may still give for it, and the undelivered part of a frame.
bool g_packetToSend = false;
bool g_decoderMayHoldFrames = false;
int g_frameSamplesDelivered = 0;

constexpr int kTargetBytesPerSampleFrame = 4; // 2 bytes x 2 channels
constexpr int kStagingSampleFrames = kStagingBufferBytes / kTargetBytesPerSampleFrame;
constexpr int kResampleSampleFrames = kResampleBufferBytes / kTargetBytesPerSampleFrame;

bool FrameInProgress()
{
    return g_decodedFrame != nullptr && g_decodedFrame->nb_samples > g_frameSamplesDelivered;
}

bool RemainderLeft()
{
    return g_packetToSend || g_decoderMayHoldFrames || FrameInProgress();
}

void FinishFrame()
{
    av_frame_unref(g_decodedFrame);
    g_frameSamplesDelivered = 0;
}

// Hands the packet to the decoder if it has not been yet and receives the
// next frame. False when no frame comes now; a packet the decoder rejects is
// dropped, and so is the rest of a packet whose decoding fails.
bool ReceiveFrame(AVCodecContext* codec)
{
    if (g_packetToSend) {
        const int sent = avcodec_send_packet(codec, &g_curPacket);
        if (sent != AVERROR(EAGAIN)) {
            g_packetToSend = false;
            if (sent < 0) {
                return false;
            }
        }
        // On EAGAIN the decoder still holds frames: receive those first and
        // send the packet again once they are out.
        g_decoderMayHoldFrames = true;
    }
    if (avcodec_receive_frame(codec, g_decodedFrame) < 0) {
        g_decoderMayHoldFrames = false;
        return false;
    }
    g_frameSamplesDelivered = 0;
    return true;
}

// Stores the current packet's time and tells the host. False when the
// callback closed or replaced the source, which leaves nothing to convert.
bool ReportPlayTime(CPlayerContext& player)
{
    if (player.m_quit != 0) {
        // The player is stopping, and Stop resets the position to 0: what
        // is left of the current packet is played out without moving it.
        return true;
    }
    return player.ReportPlayTime(TicksToMilliseconds(g_curPacket.pts, player.m_timeBase)) &&
           g_decodedFrame != nullptr;
}

int CopyDirect(const AVFrame& frame)
{
    const int samples = std::min(frame.nb_samples - g_frameSamplesDelivered, kStagingSampleFrames);
    const int bytes = samples * kTargetBytesPerSampleFrame;
    std::memcpy(g_audioBuf, frame.data[0] + g_frameSamplesDelivered * kTargetBytesPerSampleFrame,
                static_cast<size_t>(bytes));
    g_frameSamplesDelivered += samples;
    return bytes;
}

int ConvertSlice(CPlayerContext& player, const AVFrame& frame, int channels)
{
    const auto format = static_cast<AVSampleFormat>(frame.format);
    // Feed no more input than fits the staging buffer once converted; what
    // is left of the frame is delivered by the next call.
    int samples = frame.nb_samples - g_frameSamplesDelivered;
    while (samples > 1 && swr_get_out_samples(player.m_swrCtx, samples) > kStagingSampleFrames) {
        samples /= 2;
    }
    const uint8_t* input[kMaxResamplerChannels];
    const int bytesPerSample = av_get_bytes_per_sample(format);
    if (av_sample_fmt_is_planar(format)) {
        for (int channel = 0; channel < channels; ++channel) {
            input[channel] = frame.extended_data[channel] + g_frameSamplesDelivered * bytesPerSample;
        }
    } else {
        input[0] = frame.extended_data[0] + g_frameSamplesDelivered * bytesPerSample * channels;
    }
    uint8_t* output[1] = {player.m_resampleBuf};
    const int converted = swr_convert(player.m_swrCtx, output, kResampleSampleFrames, input, samples);
    g_frameSamplesDelivered += samples;
    if (converted <= 0) {
        return 0;
    }
    const int bytes =
        std::min(av_get_bytes_per_sample(player.m_targetSampleFormat) * player.m_targetChannels * converted,
                 kStagingBufferBytes);
    std::memcpy(g_audioBuf, player.m_resampleBuf, static_cast<size_t>(bytes));
    return bytes;
}

// Places the next part of the decoded frame in the staging buffer, converted
// for the frame's actual format (a source may change format part-way).
// -1: the frame waits for its resampler, which the reader is building.
int DeliverFrame(CPlayerContext& player)
{
    const AVFrame& frame = *g_decodedFrame;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const int channels = frame.ch_layout.nb_channels;
    int bytes = 0;
    if (!NeedsConversion(player, format, channels, frame.sample_rate)) {
        bytes = CopyDirect(frame);
    } else {
        switch (ResamplerFor(player, format, channels, frame.sample_rate)) {
        case Conversion::Ready:
            bytes = ConvertSlice(player, frame, channels);
            break;
        case Conversion::Pending:
            return -1;
        case Conversion::Impossible:
            g_frameSamplesDelivered = frame.nb_samples;
            break; // dropped
        }
    }
    if (!FrameInProgress()) {
        FinishFrame();
    }
    return bytes;
}

// Places what the resampler still holds at the end of the stream (its filter's
// delay) in the staging buffer. The resampler is made ready for the next
// start later, off this thread (ResetResamplerAfterDrain).
int DrainResampler(CPlayerContext& player)
{
    if (player.m_swrCtx == nullptr) {
        return 0;
    }
    uint8_t* output[1] = {player.m_resampleBuf};
    const int converted = swr_convert(player.m_swrCtx, output, kStagingSampleFrames, nullptr, 0);
    player.m_swrNeedsReset = true;
    if (converted <= 0) {
        return 0;
    }
    const int bytes = converted * kTargetBytesPerSampleFrame;
    std::memcpy(g_audioBuf, player.m_resampleBuf, static_cast<size_t>(bytes));
    return bytes;
}

// The last samples are out: the device plays silence until its own buffers
// have drained, then reports the end (AudioCallback).
void BeginDrain(CPlayerContext& player)
{
    player.m_drainBytesLeft = AudioDeviceDrainBytes();
}

// The reader holds back for the preload limit: wake it once the queue has
// drained a stretch below the limit, so that it reads a run of packets per
// wake-up instead of one.
void WakeReaderIfRoom(CPlayerContext& player)
{
    if (!player.m_readerWaitsForRoom) {
        return;
    }
    constexpr int64_t kLongestRefillBytes = 64 * 1024;
    const int64_t limit = static_cast<int64_t>(player.m_preloadBufferKB.load()) * 1024;
    const int64_t lowWater = limit - std::min(limit / 4, kLongestRefillBytes);
    if (limit == 0 || player.m_packetQueue.ByteSize() <= lowWater) {
        player.WakeReader();
    }
}

} // namespace

bool PrepareDecoderStage()
{
    if (g_decodedFrame == nullptr) {
        g_decodedFrame = av_frame_alloc();
    }
    return g_decodedFrame != nullptr;
}

void ReleaseDecoderStage()
{
    av_packet_unref(&g_curPacket);
    av_frame_free(&g_decodedFrame);
    g_packetToSend = false;
    g_decoderMayHoldFrames = false;
    g_frameSamplesDelivered = 0;
}

int DecodeAudioFrame(CPlayerContext& player)
{
    if (player.m_eosPending) {
        player.m_eosPending = false;
        if (player.m_quit == 0) { // else a stop or teardown is under way
            BeginDrain(player);
        }
        return -1;
    }
    for (;;) {
        while (RemainderLeft()) {
            if (player.m_state == PLAYER_STATE_PAUSED) {
                return -1;
            }
            if (!FrameInProgress()) {
                if (!ReceiveFrame(player.m_codecCtx)) {
                    continue;
                }
                if (!ReportPlayTime(player)) {
                    return -1;
                }
            }
            const int bytes = DeliverFrame(player);
            if (bytes != 0) {
                return bytes;
            }
        }

        if (g_curPacket.data != nullptr) {
            av_packet_unref(&g_curPacket);
        }
        if (player.m_quit != 0) {
            return -1;
        }
        uint64_t flushCount = 0;
        if (player.m_packetQueue.Get(g_curPacket, &flushCount) < 0) {
            return -1;
        }
        WakeReaderIfRoom(player);
        if (IsFlushPacket(g_curPacket)) {
            avcodec_flush_buffers(player.m_codecCtx);
        } else if (IsEofPacket(g_curPacket)) {
            player.m_eosFlushCount = flushCount;
            // The last samples come out first; the drain begins on the next
            // call.
            const int tail = DrainResampler(player);
            if (tail > 0) {
                player.m_eosPending = true;
                return tail;
            }
            BeginDrain(player);
            return -1;
        }
        // A marker carries no bytes, and an empty packet would tell the
        // decoder that the stream has ended.
        g_packetToSend = g_curPacket.size > 0;
    }
}
