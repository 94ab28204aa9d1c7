/*
 * Points SDL at a capture file through environment variables and turns raw PCM, from such a
 * capture or from ffmpeg's output, into samples that can be compared. Both sources go through
 * PcmS16FromBytes, so they share one byte order, and both give an empty vector on failure. The
 * static assertions stop the build when the library's format departs from the figures in the
 * header.
 */
#include "disk_audio.h"

#include <atomic>
#include <cstdlib>

#include "audio/audio_callback.h"
#include "audio/audio_device.h"
#include "audio/decoder_state.h"
#include "files.h"
#include "media.h"
#include "scratch.h"

namespace velqo_test {
namespace {

// Interleaved as stored; an odd trailing byte is ignored.
std::vector<int16_t> PcmS16FromBytes(const std::string& bytes)
{
    std::vector<int16_t> samples(bytes.size() / 2);
    for (size_t i = 0; i < samples.size(); ++i) {
        // Little-endian on disk, whatever the host's byte order.
        const auto low = static_cast<unsigned char>(bytes[2 * i]);
        const auto high = static_cast<unsigned char>(bytes[2 * i + 1]);
        // The bytes 0x00 0x80 give 0x8000, which is -32768. Both were made unsigned first, as a
        // negative low byte would be sign-extended and spoil the high half.
        samples[i] = static_cast<int16_t>(static_cast<uint16_t>(low | (high << 8)));
    }
    return samples;
}

} // namespace

// The header writes these figures out as numbers, which
// tests/tool/match_played_pcm.py reads; here they are held to the library's.
static_assert(kMutedChunks == kStartMuteChunks, "the tests' muted start is the library's");
static_assert(kOutputRate == DecoderState::m_targetSampleRate, "the tests' output rate is the library's");
static_assert(kOutputFrameBytes == DecoderState::kTargetFrameBytes, "the tests' frame is the library's");
static_assert(kDeviceBufferBytes == kDeviceBufferSampleFrames * kOutputFrameBytes,
              "the tests' device buffer is the library's");

void UseDiskAudio(const std::string& outFile, int delayMs)
{
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", outFile.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", std::to_string(delayMs).c_str(), 1);
}

std::string NewCaptureFile()
{
    static std::atomic<int> s_captures{0};
    // The atomic increment gives callers on different threads different numbers, from
    // capture-1.pcm on.
    return ScratchPath("capture-" + std::to_string(++s_captures) + ".pcm");
}

std::vector<int16_t> ReadPcmS16(const std::string& file)
{
    std::string bytes;
    return ReadWholeFile(file, bytes) ? PcmS16FromBytes(bytes) : std::vector<int16_t>();
}

std::vector<int16_t> FfmpegReferencePcm(const std::string& source)
{
    std::string bytes;
    const bool decoded = ReadCommandOutput(
        FfmpegCommand({{"-i", source, "-f", "s16le", "-ac", "2", "-ar", std::to_string(kOutputRate), "-"}}),
        bytes);
    return decoded ? PcmS16FromBytes(bytes) : std::vector<int16_t>();
}

size_t FirstNonZero(const std::vector<int16_t>& samples, size_t from)
{
    for (size_t i = from; i < samples.size(); ++i) {
        if (samples[i] != 0) {
            return i;
        }
    }
    // Also the result when from lies at or past the end.
    return samples.size();
}

} // namespace velqo_test
