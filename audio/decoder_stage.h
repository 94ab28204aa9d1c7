// Turns the packets of the device client's queue into PCM in the output
// format, one decoded frame per call, and reports each frame's play time.
// Runs on the device's thread only; what it decodes with is the client's
// decoder state.
#pragma once

#include <cstdint>

#include "audio/decoder_state.h"

class DeviceClient;

// The staging buffer: each successful call leaves one frame's PCM (or, for a
// frame too large for it, the next part of one) at its start. One for the
// process, since the process has one device and only its owner is decoded.
constexpr int kStagingBufferBytes = 288000;
extern uint8_t g_audioBuf[kStagingBufferBytes];

// n > 0: n bytes of output PCM at the start of g_audioBuf. -1: nothing now
// (paused, quit, queue empty or held back, end of stream).
int DecodeAudioFrame(DeviceClient& client);

// Makes the decoder ready for a newly opened device. False without memory.
bool PrepareDecoderStage(DecoderState& decoder);

// Drops the current packet, the decoded frame and what is left of them, so
// that nothing of a closed source is decoded or pointed at afterwards. The
// staging buffer keeps its bytes.
void ReleaseDecoderStage(DecoderState& decoder);
