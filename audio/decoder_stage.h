// Turns the packets of the device client's queue into PCM in the output
// format, one decoded frame per call, and reports each frame's play time.
// Runs on the device's thread only; what it decodes with is the client's
// decoder state.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
}

#include "audio/decoder_state.h"

class DeviceClient;

// The size of the staging buffer, into which each successful call writes one
// frame's PCM (or, for a frame too large for it, the next part of one).
constexpr int kStagingBufferBytes = 288000;

// n > 0: n bytes of output PCM at the start of staging. -1: nothing now
// (paused, quit, queue empty or held back, end of stream).
int DecodeAudioFrame(DeviceClient& client, uint8_t* staging);

// At open, before the device runs: takes the stream's time base and first
// timestamp (startTicks: play times count from it), opens a
// decoder for the stream and, when its output is not in the target format,
// the resampler. False when either cannot be made; ReleaseDecoder frees what
// was.
bool OpenDecoder(DecoderState& decoder, const AVStream& stream, int64_t startTicks);

// Frees the decoder and the resampler and forgets a pending end; the device
// and the reader have ended.
void ReleaseDecoder(DecoderState& decoder);

// Makes the decoder ready for a newly opened device. False without memory,
// leaving nothing made.
bool PrepareDecoderStage(DecoderState& decoder);

// Drops the current packet, the decoded frame and what is left of them, so
// that nothing of a closed source is decoded or pointed at afterwards. The
// staging buffer keeps its bytes.
void ReleaseDecoderStage(DecoderState& decoder);

// The transport lock holder, while the quit is raised (the device decodes
// nothing): a seam the device thread began to cross when a stop came is
// crossed now, nothing more of the current source being played.
void CrossSeamLeftDraining(DeviceClient& client);
