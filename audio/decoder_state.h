// Everything the audio device's thread decodes one player's stream with: the
// decoder, the conversion to the output format, the packet and frame in
// progress, the start mute and the end of the stream as it drains.
//
// One per player. The player opens the decoder and the first resampler with
// its source and frees them with it; in between they belong to the device
// thread, except for the hand-over through which the reader builds a
// resampler for a format that changes part-way (see resampler.h).
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswresample/swresample.h>
}

struct DecoderState {
    // The fixed output format: signed 16-bit interleaved stereo at 44100 Hz.
    // The device is opened for it and every frame is converted to it; its
    // channel layout is the default one for its channel count.
    static constexpr int32_t m_targetSampleRate = 44100;
    static constexpr int32_t m_targetChannels = 2;
    static constexpr AVSampleFormat m_targetSampleFormat = AV_SAMPLE_FMT_S16;
    static constexpr int32_t kTargetFrameBytes = 2 * m_targetChannels;

    AVCodecContext* m_codecCtx = nullptr; // owned: made from the stream's parameters
    const AVCodec* m_codec = nullptr;
    // Seconds per tick of the stream, in which the packets' timestamps come:
    // taken with the stream when the decoder is opened, for the play times.
    double m_timeBase = 0.0;
    // The stream's first timestamp when its clock does not start at 0 (an
    // MPEG-TS broadcast clock): the play times count from it.
    int64_t m_startTicks = 0;

    // The conversion: null when the source is in the output format.
    SwrContext* m_swrCtx = nullptr;
    uint8_t* m_resampleBuf = nullptr; // present when m_swrCtx is (or is being built)
    // The input format m_swrCtx was built for. A resampler for a format that
    // changes part-way is built by the reader: the device asks for one
    // (m_resamplerWanted), the reader offers it (m_resamplerBuilt with its
    // key, or m_resamplerFailedKey), and the one it replaces goes back to the
    // reader to be freed (m_resamplerRetired).
    uint64_t m_swrKey = 0;
    std::atomic<uint64_t> m_resamplerWanted{0};
    std::atomic<SwrContext*> m_resamplerBuilt{nullptr};
    std::atomic<uint64_t> m_resamplerBuiltKey{0};
    std::atomic<uint64_t> m_resamplerFailedKey{0};
    std::atomic<SwrContext*> m_resamplerRetired{nullptr};
    // The resampler was flushed at the end of the stream and must be made
    // ready again before it converts the next start.
    std::atomic<bool> m_swrNeedsReset{false};

    // The end-of-stream marker has been taken (with the queue's flush count
    // at the take) and the resampler's tail still has to be played; then
    // the device plays silence for m_drainBytesLeft more bytes (-1: not
    // draining) so that its own buffers empty before the end is reported.
    // Atomic because Open and Close reset them after the device has closed
    // on another thread.
    std::atomic<bool> m_eosPending{false};
    std::atomic<uint64_t> m_eosFlushCount{0};
    std::atomic<int64_t> m_drainBytesLeft{-1};

    // The packet most recently taken and the frame decoded from it, made
    // when the device opens and freed when it closes. With the send/receive
    // decoding interface a packet is handed to the decoder whole and its
    // frames are received one at a time, so what is left of it is: the
    // packet not yet sent, frames the decoder may still give for it, and the
    // undelivered part of a frame.
    AVPacket* m_curPacket = nullptr;
    AVFrame* m_decodedFrame = nullptr;
    bool m_packetToSend = false;
    bool m_decoderMayHoldFrames = false;
    int m_frameSamplesDelivered = 0;
    // Where in the source, in milliseconds, the PCM that DecodeAudioFrame
    // placed in staging last begins and ends: what the heard position is
    // made of. The device thread's alone.
    double m_stagedStartMs = 0.0;
    double m_stagedEndMs = 0.0;
    // The device thread's alone: the seam marker has been taken and the
    // decoder is giving what it holds back (seam.h); then the next source's
    // first frame is to be reported as heard.
    bool m_seamDraining = false;
    bool m_nextSourceToReport = false;

    // Armed by Play and Seek: the next chunks are mixed silent.
    std::atomic<bool> m_muteOnStart{false};
    std::atomic<int32_t> m_muteSteps{0}; // muted chunks since arming

    // Play and Seek: mute the start of what is played next.
    void ArmStartMute()
    {
        m_muteSteps = 0;
        m_muteOnStart = true;
    }

    // A new source, or none: no end of an earlier one is pending.
    void ForgetEnd()
    {
        m_eosPending = false;
        m_drainBytesLeft = -1;
    }
};
