// Turns the packets of the playing player's queue into PCM in the target
// format, one decoded frame per call, and reports each frame's play time.
//
// The stage's state is process-wide: the process has one audio device, so
// only one player is decoded at a time, always on the device's thread.
// Nothing else touches it, except that closing the device lets go of it.
#pragma once

#include <cstdint>

class CPlayerContext;

// The staging buffer: each successful call leaves one frame's PCM (or, for a
// frame too large for it, the next part of one) at its start.
constexpr int kStagingBufferBytes = 288000;
extern uint8_t g_audioBuf[kStagingBufferBytes];

// n > 0: n bytes of target PCM at the start of g_audioBuf. -1: nothing now
// (paused, quit, queue empty or held back, end of stream).
int DecodeAudioFrame(CPlayerContext& player);

// Makes the stage ready for a newly opened device. False without memory.
bool PrepareDecoderStage();

// Drops the current packet, the decoded frame and what is left of them, so
// that nothing of a closed source is decoded or pointed at afterwards. The
// staging buffer keeps its bytes.
void ReleaseDecoderStage();
