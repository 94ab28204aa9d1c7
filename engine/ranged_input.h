// A source read over HTTP from a server that takes ranges rides out a break
// inside the read that met it: the read waits, paced, and reads on from the
// byte where the transfer stopped once the server is back, so that the
// demuxer never sees the break. Were it to see one, it would end the packet
// it was reading short (a PCM packet cut mid-frame, after which every frame
// is off its grid) and flush its parser (whose half-read frame is played as
// garbage, and whose next frame is found only after a resync).
#pragma once

extern "C" {
#include <libavformat/avio.h>
}

// Makes input's reads from its protocol go through the player whose reader
// thread reads it (ReaderThread::ReadThroughBreaks). Reads on other threads
// (the open, a seek) go to the protocol unchanged. Call it once the source
// is open, before any reader runs.
void RideOutBreaksOf(AVIOContext& input);
