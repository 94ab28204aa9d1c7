// disk_audio.h - helpers for tests that run the real playback pipeline on
// SDL's "disk" audio driver, which writes the raw device stream (here always
// s16 stereo 44100 Hz, little-endian, interleaved) to a file instead of a
// sound card, and for comparing that stream with FFmpeg's own decoding.
#ifndef VELQO_TEST_SUPPORT_DISK_AUDIO_H
#define VELQO_TEST_SUPPORT_DISK_AUDIO_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace velqo_test {

// Selects SDL's disk driver writing to outFile, with no pause between device
// buffers (SDL_AUDIODRIVER=disk, SDL_DISKAUDIOFILE=outFile,
// SDL_DISKAUDIODELAY=delayMs), overwriting earlier values. The driver is
// chosen when SDL's audio subsystem starts, and the file and delay are read
// each time a device is opened, so call this before the player opens a
// source. The driver truncates the file at each open.
//
// With no delay the device thread runs as fast as it can, and it keeps
// writing (silence) while the device is open and paused, so the file grows
// for as long as a player holds the device: keep such tests short and close
// the player promptly.
void UseDiskAudio(const std::string& outFile, int delayMs = 0);

// All the s16 samples of a raw little-endian PCM file, interleaved as
// stored. An odd trailing byte is ignored; a missing file gives an empty
// vector.
std::vector<int16_t> ReadPcmS16(const std::string& file);

// What the ffmpeg command makes of the source as s16 stereo 44100 Hz
// interleaved:
//   ffmpeg -nostdin -loglevel error [-ss S.mmm] -i SOURCE -f s16le -ac 2 -ar 44100 -
// startMs > 0 becomes an input seek (-ss before -i). ffmpeg picks the stream
// it considers best, which for the fixtures is their first audio stream.
// Returns an empty vector when ffmpeg fails or produces nothing.
std::vector<int16_t> FfmpegReferencePcm(const std::string& source, int startMs = 0);

// The index of the first sample that is not 0, or samples.size() when all
// are 0.
size_t FirstNonZero(const std::vector<int16_t>& samples);

// Where two sample streams line up, and how closely.
struct Alignment {
    bool found = false;   // false when no candidate offset left room to compare
    size_t offset = 0;    // the best offset (see the functions below); always
                          // a multiple of 2, so left stays left
    int maxAbsDiff = 0;   // largest |output - reference| over the compared run
    size_t compared = 0;  // how many samples that run holds
};

// Finds where the reference begins inside the output: tries every offset o
// (stepping one stereo frame) in [searchFrom, searchTo] and picks the one
// that minimises the largest |output[o + i] - reference[i]| over the first
// probeSamples samples; the earliest offset wins a tie. Offsets that leave
// fewer than probeSamples samples to compare are not tried. Then compares
// from the chosen offset over the whole overlap (both vectors run to their
// shorter end), or over at most compareSamples samples when that is not 0.
// searchTo may be SIZE_MAX to search as far as the data allows.
// Use it when the output holds the reference from its start, after some
// leading silence.
// On a periodic signal, offsets a whole period apart match as well or almost
// as well, so the offset is only known up to a period (see
// kTonePeriodSamples in fixtures.h).
Alignment FindReferenceInOutput(const std::vector<int16_t>& output, const std::vector<int16_t>& reference,
                                size_t searchFrom, size_t searchTo, size_t probeSamples = 4096,
                                size_t compareSamples = 0);

// Finds where the output, from outputStart on, came from inside the
// reference: tries every reference offset r (stepping one stereo frame) in
// [searchFrom, searchTo] against output[outputStart + i] vs reference[r + i]
// for the first probeSamples samples, then compares over the whole overlap
// (or at most compareSamples samples when not 0) as above.
// Use it when the start of the source may have been skipped, e.g. after a
// seek, or when audio is consumed while the first mixing steps are silent.
// outputStart should usually be FirstNonZero(output) rounded down to even.
Alignment FindOutputInReference(const std::vector<int16_t>& output, size_t outputStart,
                                const std::vector<int16_t>& reference, size_t searchFrom, size_t searchTo,
                                size_t probeSamples = 4096, size_t compareSamples = 0);

// Sample rate and channel count of every stream the tests see.
constexpr int kOutputRate = 44100;
constexpr int kOutputChannels = 2;

}  // namespace velqo_test

#endif  // VELQO_TEST_SUPPORT_DISK_AUDIO_H
