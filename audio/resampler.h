// The player's conversion from a source's sample format to the fixed target
// format (signed 16-bit interleaved stereo at 44100 Hz).
#pragma once

#include <cstdint>

extern "C" {
#include <libavutil/samplefmt.h>
}

#include "audio/decoder_state.h"

class DeviceClient;

// Size of the resampler's output buffer.
constexpr int kResampleBufferBytes = 384000;

// The most channels the resampler takes.
constexpr int kMaxResamplerChannels = 64;

// True when samples of this format, channel count and rate must be
// converted: the sample format, the default layout of the channel count or
// the rate differs from the target's. A source's own channel layout is not
// looked at, so every 2-channel source counts as stereo.
bool NeedsConversion(AVSampleFormat format, int channels, int sampleRate);

// At open, before the device runs: makes the decoder's m_swrCtx and the conversion buffer
// convert from this input to the target. False when they cannot be built,
// or the input is out of range (a rate above 768 kHz, more channels than it
// mixes); the player then has no resampler.
bool EnsureResampler(DecoderState& decoder, AVSampleFormat format, int channels, int sampleRate);

// Device thread: whether the client's m_swrCtx converts from this input, for a source
// that changes format part-way. Building one allocates, so the device thread
// asks the reader thread for it and holds the frame meanwhile (Pending);
// the reader's resampler is taken over as soon as it is there. Impossible:
// the input is out of range or cannot be converted; its frames are dropped.
enum class Conversion { Ready, Pending, Impossible };
Conversion ResamplerFor(DeviceClient& client, AVSampleFormat format, int channels, int sampleRate);

// Reader thread: whether the device thread asked for a resampler or let one
// go, and doing that work (building it, freeing the old one).
bool ResamplerWorkWaiting(const DecoderState& decoder);
void DoResamplerWork(DecoderState& decoder);

// Releases the resampler, the conversion buffer and whatever the reader built
// or was handed to free; the device and the reader have ended.
void FreeResampler(DecoderState& decoder);

// Makes a resampler that was flushed at the end of the stream ready for the
// next start. It allocates, so it runs off the device thread wherever it can:
// under the transport lock while the quit is raised, when the device decodes
// nothing until the lock holder clears it. Otherwise the device thread runs
// it as the drain goes stale.
void ResetResamplerAfterDrain(DecoderState& decoder);
