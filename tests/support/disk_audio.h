// disk_audio.h - helpers for tests that run the real playback pipeline on
// SDL's "disk" audio driver, which writes the raw device stream (here always
// s16 stereo 44100 Hz, little-endian, interleaved) to a file instead of a
// sound card, for reading that stream back and for comparing it with
// FFmpeg's own decoding.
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
// source. The driver truncates the file at each open. "/dev/null" makes an
// unpaced device whose stream nobody reads.
//
// With no delay the device thread runs as fast as it can, and it keeps
// writing (silence) while the device is open and paused, so the file grows
// for as long as a player holds the device: keep such tests short and close
// the player promptly.
void UseDiskAudio(const std::string& outFile, int delayMs = 0);

// A file name in the scratch directory that no other capture of this
// process uses.
std::string NewCaptureFile();

// All the s16 samples of a raw little-endian PCM file. A missing file gives
// an empty vector.
std::vector<int16_t> ReadPcmS16(const std::string& file);

// What the ffmpeg command makes of the source (a file or URL) in the device
// stream's format:
//   ffmpeg -nostdin -hide_banner -loglevel error -i SOURCE -f s16le -ac 2 -ar 44100 -
// ffmpeg picks the stream it considers best, which for the fixtures is their
// first audio stream. Returns an empty vector when ffmpeg fails or produces
// nothing.
std::vector<int16_t> FfmpegReferencePcm(const std::string& source);

// The index of the first sample at or after from that is not 0, or
// samples.size() when there is none.
size_t FirstNonZero(const std::vector<int16_t>& samples, size_t from = 0);

// The output format and device buffer of the library, checked against its
// own constants when this layer is built.
// Sample rate of every stream the tests see.
constexpr int kOutputRate = 44100;
// Bytes per output frame (s16 x 2 channels).
constexpr size_t kOutputFrameBytes = 4;
// Bytes the device asks for per call: 1024 frames of s16 stereo.
constexpr size_t kDeviceBufferBytes = 4096;
// Chunks mixed at volume 0 after Play or Seek: the library's start mute,
// checked against it likewise. Written out as a number for
// tests/tool/match_played_pcm.py, which reads kMaxMutedSamples from here.
constexpr int kMutedChunks = 30;
// Everything a muted start can consume: 30 chunks of at most one device
// buffer each, plus one buffer of slack.
constexpr size_t kMaxMutedSamples = (kMutedChunks + 1) * kDeviceBufferBytes / 2;
constexpr size_t kMaxMutedFrames = kMaxMutedSamples / 2;

} // namespace velqo_test

#endif // VELQO_TEST_SUPPORT_DISK_AUDIO_H
