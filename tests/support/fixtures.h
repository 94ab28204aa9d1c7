// fixtures.h - where the tests find the media files that
// tests/fixtures/make-fixtures generates, and what some of them contain.
#ifndef VELQO_TEST_SUPPORT_FIXTURES_H
#define VELQO_TEST_SUPPORT_FIXTURES_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace velqo_test {

// The fixture directory: the environment variable VELQO_FIXTURE_DIR when it
// is set and not empty, else the directory compiled in as VELQO_FIXTURE_DIR,
// else "fixtures" relative to the working directory.
std::string FixtureDir();

// FixtureDir() + "/" + name. Does not check that the file exists.
std::string FixturePath(const std::string& name);

// The 440/660 Hz stereo tones, decoded at 44100 Hz, repeat exactly every
// 2205 frames (50 ms), i.e. every this many interleaved samples. Aligning
// output against them therefore finds a position only up to a multiple of
// this; check positions with tone_seek_10s.wav instead.
constexpr size_t kTonePeriodSamples = 4410;

// tone_seek_10s.wav: its left channel is the ramp
//   value / 32768 = kSeekRampStart + kSeekRampPerSecond * seconds
// over 0..10 s, so a single left sample tells where in the file it came from.
constexpr double kSeekRampStart = -0.9;
constexpr double kSeekRampPerSecond = 0.18;

// The position in seconds within tone_seek_10s.wav that a left-channel
// sample (played at volume 128, i.e. unscaled) comes from.
double SeekRampSeconds(int16_t leftSample);

} // namespace velqo_test

#endif // VELQO_TEST_SUPPORT_FIXTURES_H
