// The player's conversion from a source's sample format to the fixed target
// format (signed 16-bit interleaved stereo at 44100 Hz).
#pragma once

extern "C" {
#include <libavutil/samplefmt.h>
}

class CPlayerContext;

// The most channels the resampler takes.
constexpr int kMaxResamplerChannels = 64;

// True when samples of this format, channel count and rate must be
// converted: the sample format, the default layout of the channel count or
// the rate differs from the target's. A source's own channel layout is not
// looked at, so every 2-channel source counts as stereo.
bool NeedsConversion(const CPlayerContext& player, AVSampleFormat format, int channels, int sampleRate);

// Makes m_swrCtx convert from this input to the target, building it (and the
// conversion buffer) when there is none or it was built for another input.
// False when it cannot be built, or the input is out of its range (a rate
// above 768 kHz, more channels than it mixes); the player then has no
// resampler.
bool EnsureResampler(CPlayerContext& player, AVSampleFormat format, int channels, int sampleRate);

// Releases the resampler and the conversion buffer.
void FreeResampler(CPlayerContext& player);

// Makes a resampler that was flushed at the end of the stream ready for the
// next start. It allocates, so it runs off the device thread wherever it can:
// while the device decodes nothing (m_quit set) under the transport lock.
void ResetResamplerAfterDrain(CPlayerContext& player);
