#include "audio/decoder_stage.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
}

#include "audio/audio_device.h"
#include "audio/device_client.h"
#include "audio/resampler.h"
#include "audio/stream_time.h"

namespace {

constexpr int kFrameBytes = DecoderState::kTargetFrameBytes;
constexpr int kStagingSampleFrames = kStagingBufferBytes / kFrameBytes;
constexpr int kResampleSampleFrames = kResampleBufferBytes / kFrameBytes;

bool FrameInProgress(const DecoderState& decoder)
{
    return decoder.m_decodedFrame != nullptr &&
           decoder.m_decodedFrame->nb_samples > decoder.m_frameSamplesDelivered;
}

bool RemainderLeft(const DecoderState& decoder)
{
    return decoder.m_packetToSend || decoder.m_decoderMayHoldFrames || FrameInProgress(decoder);
}

void FinishFrame(DecoderState& decoder)
{
    av_frame_unref(decoder.m_decodedFrame);
    decoder.m_frameSamplesDelivered = 0;
}

// Hands the packet to the decoder if it has not been yet and receives the
// next frame. False when no frame comes now; a packet the decoder rejects is
// dropped, and so is the rest of a packet whose decoding fails.
bool ReceiveFrame(DecoderState& decoder)
{
    if (decoder.m_packetToSend) {
        const int sent = avcodec_send_packet(decoder.m_codecCtx, decoder.m_curPacket);
        if (sent != AVERROR(EAGAIN)) {
            decoder.m_packetToSend = false;
            if (sent < 0) {
                return false;
            }
        }
        // On EAGAIN the decoder still holds frames: receive those first and
        // send the packet again once they are out.
        decoder.m_decoderMayHoldFrames = true;
    }
    if (avcodec_receive_frame(decoder.m_codecCtx, decoder.m_decodedFrame) < 0) {
        decoder.m_decoderMayHoldFrames = false;
        return false;
    }
    decoder.m_frameSamplesDelivered = 0;
    return true;
}

// Stores the current packet's time and tells the host. False when the
// callback closed or replaced the source, which leaves nothing to convert.
bool ReportPlayTime(DeviceClient& client)
{
    DecoderState& decoder = client.Decoder();
    if (client.Stopping() || decoder.m_seamDraining) {
        // The player is stopping, and Stop resets the position to 0: what
        // is left of the current packet is played out without moving it.
        // A frame drained at a seam has no packet of its own.
        return true;
    }
    if (decoder.m_nextSourceToReport) {
        decoder.m_nextSourceToReport = false;
        if (!client.ReportNextSourceHeard()) {
            return false;
        }
    }
    const int64_t sinceStart = TicksSinceStart(decoder.m_curPacket->pts, decoder.m_startTicks);
    return client.ReportPlayTime(TicksToMilliseconds(sinceStart, decoder.m_timeBase)) &&
           decoder.m_decodedFrame != nullptr;
}

// Where the rest of the decoded frame begins in the source: its timestamp
// (or its packet's), plus what of it has been delivered; without either,
// right after what was staged last.
double UndeliveredFrameStartMs(const DecoderState& decoder)
{
    const AVFrame& frame = *decoder.m_decodedFrame;
    int64_t pts = frame.pts != AV_NOPTS_VALUE ? frame.pts : decoder.m_curPacket->pts;
    if (pts == AV_NOPTS_VALUE || frame.sample_rate <= 0) {
        return decoder.m_stagedEndMs;
    }
    return static_cast<double>(pts) * decoder.m_timeBase * 1000.0 +
           decoder.m_frameSamplesDelivered * 1000.0 / frame.sample_rate;
}

// Notes where the bytes just placed in staging lie in the source.
int Staged(DecoderState& decoder, double startMs, int bytes)
{
    decoder.m_stagedStartMs = startMs;
    decoder.m_stagedEndMs = startMs + bytes / kFrameBytes * 1000.0 / DecoderState::m_targetSampleRate;
    return bytes;
}

int CopyDirect(DecoderState& decoder, const AVFrame& frame, uint8_t* staging)
{
    const int samples = std::min(frame.nb_samples - decoder.m_frameSamplesDelivered, kStagingSampleFrames);
    const int bytes = samples * kFrameBytes;
    std::memcpy(staging, frame.data[0] + decoder.m_frameSamplesDelivered * kFrameBytes,
                static_cast<size_t>(bytes));
    decoder.m_frameSamplesDelivered += samples;
    return bytes;
}

int ConvertSlice(DecoderState& decoder, const AVFrame& frame, int channels, uint8_t* staging)
{
    const auto format = static_cast<AVSampleFormat>(frame.format);
    // Feed no more input than fits the staging buffer once converted; what
    // is left of the frame is delivered by the next call.
    int samples = frame.nb_samples - decoder.m_frameSamplesDelivered;
    while (samples > 1 && swr_get_out_samples(decoder.m_swrCtx, samples) > kStagingSampleFrames) {
        samples /= 2;
    }
    const uint8_t* input[kMaxResamplerChannels];
    const int bytesPerSample = av_get_bytes_per_sample(format);
    if (av_sample_fmt_is_planar(format)) {
        for (int channel = 0; channel < channels; ++channel) {
            input[channel] = frame.extended_data[channel] + decoder.m_frameSamplesDelivered * bytesPerSample;
        }
    } else {
        input[0] = frame.extended_data[0] + decoder.m_frameSamplesDelivered * bytesPerSample * channels;
    }
    uint8_t* output[1] = {decoder.m_resampleBuf};
    const int converted = swr_convert(decoder.m_swrCtx, output, kResampleSampleFrames, input, samples);
    decoder.m_frameSamplesDelivered += samples;
    if (converted <= 0) {
        return 0;
    }
    const int bytes = std::min(kFrameBytes * converted, kStagingBufferBytes);
    std::memcpy(staging, decoder.m_resampleBuf, static_cast<size_t>(bytes));
    return bytes;
}

// Places the next part of the decoded frame in the staging buffer, converted
// for the frame's actual format (a source may change format part-way).
// -1: the frame waits for its resampler, which the reader is building.
int DeliverFrame(DeviceClient& client, uint8_t* staging)
{
    DecoderState& decoder = client.Decoder();
    const AVFrame& frame = *decoder.m_decodedFrame;
    const auto format = static_cast<AVSampleFormat>(frame.format);
    const int channels = frame.ch_layout.nb_channels;
    const double startMs = UndeliveredFrameStartMs(decoder);
    int bytes = 0;
    if (!NeedsConversion(format, channels, frame.sample_rate)) {
        bytes = CopyDirect(decoder, frame, staging);
    } else {
        switch (ResamplerFor(client, format, channels, frame.sample_rate)) {
        case Conversion::Ready:
            bytes = ConvertSlice(decoder, frame, channels, staging);
            break;
        case Conversion::Pending:
            return -1;
        case Conversion::Impossible:
            decoder.m_frameSamplesDelivered = frame.nb_samples;
            break; // dropped
        }
    }
    if (!FrameInProgress(decoder)) {
        FinishFrame(decoder);
    }
    return Staged(decoder, startMs, bytes);
}

// Places what the resampler still holds at the end of the stream (its filter's
// delay) in the staging buffer. The resampler is made ready for the next
// start later, off this thread (ResetResamplerAfterDrain).
int DrainResampler(DecoderState& decoder, uint8_t* staging)
{
    if (decoder.m_swrCtx == nullptr) {
        return 0;
    }
    uint8_t* output[1] = {decoder.m_resampleBuf};
    const int converted = swr_convert(decoder.m_swrCtx, output, kStagingSampleFrames, nullptr, 0);
    decoder.m_swrNeedsReset = true;
    if (converted <= 0) {
        return 0;
    }
    const int bytes = converted * kFrameBytes;
    std::memcpy(staging, decoder.m_resampleBuf, static_cast<size_t>(bytes));
    return Staged(decoder, decoder.m_stagedEndMs, bytes);
}

// The current source's decoder has given its last frame: the next source's
// decoder takes its place, or, when none was offered, this one is made ready
// to decode on.
void CrossSeam(DeviceClient& client)
{
    DecoderState& decoder = client.Decoder();
    decoder.m_seamDraining = false;
    if (client.Seam().Cross(decoder)) {
        decoder.m_nextSourceToReport = true;
        client.WakeReader(); // it frees the decoder replaced
    } else {
        avcodec_flush_buffers(decoder.m_codecCtx);
        ResetResamplerAfterDrain(decoder);
    }
}

// The last samples are out: the device plays silence until its own buffers
// have drained, then reports the end (AudioCallback).
void BeginDrain(DecoderState& decoder)
{
    decoder.m_drainBytesLeft = AudioDeviceDrainBytes();
}

} // namespace

bool OpenDecoder(DecoderState& decoder, const AVStream& stream, int64_t startTicks)
{
    decoder.m_timeBase = av_q2d(stream.time_base);
    decoder.m_startTicks = startTicks;
    decoder.m_codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (decoder.m_codec == nullptr) {
        return false;
    }
    decoder.m_codecCtx = avcodec_alloc_context3(decoder.m_codec);
    AVCodecContext* codec = decoder.m_codecCtx;
    if (codec == nullptr || avcodec_parameters_to_context(codec, stream.codecpar) < 0) {
        return false;
    }
    codec->pkt_timebase = stream.time_base;
    if (avcodec_open2(codec, decoder.m_codec, nullptr) < 0) {
        return false;
    }
    const auto format = codec->sample_fmt;
    const int channels = codec->ch_layout.nb_channels;
    return !NeedsConversion(format, channels, codec->sample_rate) ||
           EnsureResampler(decoder, format, channels, codec->sample_rate);
}

void ReleaseDecoder(DecoderState& decoder)
{
    FreeResampler(decoder);
    avcodec_free_context(&decoder.m_codecCtx);
    decoder.m_codec = nullptr;
    decoder.ForgetEnd();
}

bool PrepareDecoderStage(DecoderState& decoder)
{
    if (decoder.m_curPacket == nullptr) {
        decoder.m_curPacket = av_packet_alloc();
    }
    if (decoder.m_decodedFrame == nullptr) {
        decoder.m_decodedFrame = av_frame_alloc();
    }
    if (decoder.m_curPacket == nullptr || decoder.m_decodedFrame == nullptr) {
        ReleaseDecoderStage(decoder);
        return false;
    }
    return true;
}

void ReleaseDecoderStage(DecoderState& decoder)
{
    av_packet_free(&decoder.m_curPacket);
    av_frame_free(&decoder.m_decodedFrame);
    decoder.m_packetToSend = false;
    decoder.m_decoderMayHoldFrames = false;
    decoder.m_frameSamplesDelivered = 0;
    decoder.m_seamDraining = false;
    decoder.m_nextSourceToReport = false;
}

void CrossSeamLeftDraining(DeviceClient& client)
{
    DecoderState& decoder = client.Decoder();
    if (!decoder.m_seamDraining) {
        return;
    }
    if (decoder.m_decodedFrame != nullptr) {
        FinishFrame(decoder);
    }
    decoder.m_packetToSend = false;
    decoder.m_decoderMayHoldFrames = false;
    decoder.m_swrNeedsReset = true;
    CrossSeam(client);
    // The stop ended that playback: what plays next is a new start, not a
    // seam heard.
    decoder.m_nextSourceToReport = false;
}

int DecodeAudioFrame(DeviceClient& client, uint8_t* staging)
{
    DecoderState& decoder = client.Decoder();
    if (decoder.m_eosPending) {
        decoder.m_eosPending = false;
        if (!client.Stopping()) { // else a stop or teardown is under way
            BeginDrain(decoder);
        }
        return -1;
    }
    AVPacket& packet = *decoder.m_curPacket;
    for (;;) {
        while (RemainderLeft(decoder)) {
            if (client.Paused() || client.Stopping()) {
                return -1;
            }
            if (!FrameInProgress(decoder)) {
                if (!ReceiveFrame(decoder)) {
                    continue;
                }
                if (!ReportPlayTime(client)) {
                    return -1;
                }
            }
            const int bytes = DeliverFrame(client, staging);
            if (bytes != 0) {
                return bytes;
            }
        }

        if (decoder.m_seamDraining) {
            // The current source has given its last frame: what its
            // resampler holds goes out, and the next source's decoder takes
            // over.
            const int tail = DrainResampler(decoder, staging);
            CrossSeam(client);
            if (tail > 0) {
                return tail;
            }
        }
        if (packet.data != nullptr) {
            av_packet_unref(&packet);
        }
        if (client.Stopping()) {
            return -1;
        }
        PacketKind kind = PacketKind::Audio;
        uint64_t flushCount = 0;
        if (!client.TakePacket(packet, kind, flushCount)) {
            return -1;
        }
        if (kind == PacketKind::Flush) {
            avcodec_flush_buffers(decoder.m_codecCtx);
        } else if (kind == PacketKind::End) {
            decoder.m_eosFlushCount = flushCount;
            // The last samples come out first; the drain begins on the next
            // call.
            const int tail = DrainResampler(decoder, staging);
            if (tail > 0) {
                decoder.m_eosPending = true;
                return tail;
            }
            BeginDrain(decoder);
            return -1;
        } else if (kind == PacketKind::Seam) {
            // An empty packet tells the decoder that its source has ended:
            // it gives what it still holds (the frames of a decoder with a
            // delay, a last frame trimmed of its padding) before the seam.
            avcodec_send_packet(decoder.m_codecCtx, nullptr);
            decoder.m_decoderMayHoldFrames = true;
            decoder.m_seamDraining = true;
            continue;
        }
        // A marker carries no bytes, and an empty packet would tell the
        // decoder that the stream has ended.
        decoder.m_packetToSend = packet.size > 0;
    }
}
