// A source read over HTTP from a server that takes ranges rides out a break
// inside the read that met it: the read waits, paced, and reads on from the
// byte where the transfer stopped once the server is back, so that the
// demuxer never sees the break. Were it to see one, it would end the packet
// it was reading short (a PCM packet cut mid-frame, after which every frame
// is off its grid) and flush its parser (whose half-read frame is played as
// garbage, and whose next frame is found only after a resync).
#pragma once

extern "C" {
#include <libavformat/avformat.h>
#include <libavformat/avio.h>
}

// Makes input's reads from its protocol go through the player whose reader
// thread reads it (ReaderThread::ReadThroughBreaks). Reads on other threads
// (the open, a seek) go to the protocol unchanged. Call it once the source
// is open, before any reader runs.
void RideOutBreaksOf(AVIOContext& input);

// The opening of a source over HTTP rides out breaks too, from the moment
// its input is open to the end of the demuxer's look at its header, on the
// thread that opens it: a demuxer that met a break there would take it for
// the end of the file and misread the header (an MP3 demuxer then settles on
// bytes that are no frame, and every frame after is garbage). A read that
// FFmpeg's HTTP layer gave up on, once some of the body has come, is made
// again, after waits of 0.25, 0.5, 1, 2, 2, ... s, until interrupt says stop
// (the open time-out, a cut-off). A server that breaks off before the
// body's first byte fails the open as before.
// Begin and end bracket the opening call on its thread; OpenedForReading
// names the source's own input to it once FFmpeg has opened it, and does
// nothing outside the bracket or for an input without ranges or length.
void BeginOpeningThatRidesOutBreaks();
void OpenedForReading(AVIOContext& input, const AVIOInterruptCB& interrupt);
void EndOpeningThatRidesOutBreaks();
