// The reason (PLAYER_REASON_*) for an open or a seek that failed, from
// FFmpeg's error code, what FFmpeg said meanwhile and what stopped the call.
#pragma once

#include "engine/ffmpeg_messages.h"
#include "engine/last_failure.h"

// How a call that FFmpeg failed was stopped by the player itself: another
// thread cut it off, or its time bound passed.
struct CallStop {
    bool cutOff = false;
    bool timedOut = false;
};

// error is FFmpeg's code for the failure (negative); localFile tells that
// the source was read through FFmpeg's file protocol, whose demuxers answer
// an invalid argument for some input they cannot make sense of. A cut-off or
// a time-out comes first, since FFmpeg then answers whatever the interrupted
// layer answers; then the causes FFmpeg only named in a message; then the
// code.
FailureReason ReasonForFailedOpen(int error, const FfmpegFindings& findings, CallStop stop, bool localFile);
