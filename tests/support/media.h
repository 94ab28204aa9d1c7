// media.h - media made at test time with the ffmpeg command. Every ffmpeg
// command of the tests is built by FfmpegCommand, from words that reach
// ffmpeg unchanged.
#pragma once

#include <initializer_list>
#include <string>

#include "command.h"

namespace velqo_test {

// Arguments of ffmpeg, one word each.
using FfmpegArgs = CommandWords;

// ffmpeg without questions, banner or anything but errors on stderr, then
// the parts in order:
//   ffmpeg -nostdin -hide_banner -loglevel error PARTS...
CommandWords FfmpegCommand(std::initializer_list<FfmpegArgs> parts);

// A lavfi filter graph as ffmpeg's input: -f lavfi -i GRAPH.
FfmpegArgs LavfiInput(const std::string& graph);

// A stereo tone, 440 Hz left and 660 Hz right at half scale, of the given
// length and sample rate.
FfmpegArgs ToneInput(double seconds, int rate);

// A 44100 Hz stereo signal whose position is recognisable: left = (n mod
// 65536) - 32768 (every value once per 65536 frames), right = a 1000 Hz tone
// offset so that it is never 0. framesPerPacket sets how many frames each
// generated frame (and so each packet of a PCM container) holds.
FfmpegArgs PositionSignalInput(double seconds, int framesPerPacket = 1024);

// Makes name in the scratch directory (its directories too) with
//   ffmpeg -nostdin -hide_banner -loglevel error -y INPUT... ENCODING...
//          -fflags +bitexact -flags:a +bitexact PATH
// where bit-exact output carries no encoder versions, so the same arguments
// give the same bytes. Returns the path, or "" when ffmpeg fails or there is
// no scratch directory. A name already made in this process with the same
// arguments is not made again.
std::string MakeMedia(const std::string& name, const FfmpegArgs& input, const FfmpegArgs& encoding);

} // namespace velqo_test
