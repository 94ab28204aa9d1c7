// What reaches the audio device, compared byte for byte: sources already in
// the output format, sources that need conversion, and the volume.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "audio/audio_harness.h"
#include "disk_audio.h"
#include "fixtures.h"
#include "media.h"
#include "scratch.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

// --- Sources copied without conversion --------------------------------------

struct DirectCase {
    const char* name;
    const char* fixture; // a fixture file, or null for a generated one
    int framesPerPacket; // generated: frames per PCM packet in Matroska
    int preloadKiB = 1024;
};
// Test listings show the case by name.
void PrintTo(const DirectCase& tested, std::ostream* out)
{
    *out << tested.name;
}

// Frame sizes against the 1024-frame device buffer: equal (the WAV
// demuxer's 4096-byte packets), several frames per buffer, frames that
// straddle buffer ends, and frames larger than a buffer. Without a preload
// limit the whole file is queued, its payloads in the reader's shared blocks.
const DirectCase kDirectCases[] = {
    {"FixtureWav", "tone_s16_44100_stereo.wav", 0},
    {"FixtureWavWholeFileQueued", "tone_s16_44100_stereo.wav", 0, 0},
    {"Frames441", nullptr, 441},
    {"Frames1500", nullptr, 1500},
    {"Frames4000", nullptr, 4000},
};

class AudioDirectPathTest : public ::testing::TestWithParam<DirectCase> {};

TEST_P(AudioDirectPathTest, OutputEqualsTheSourceAfterTheMutedChunks)
{
    const DirectCase& c = GetParam();
    const std::string source =
        c.fixture != nullptr ? FixturePath(c.fixture)
                             : MakeMedia(std::string(c.name) + ".mkv",
                                         PositionSignalInput(3, c.framesPerPacket), {"-c:a", "pcm_s16le"});
    ASSERT_FALSE(source.empty());
    const PacketInfo packets = ProbeAudioPackets(source);
    const std::vector<int16_t> pcm = FfmpegReferencePcm(source);
    ASSERT_FALSE(pcm.empty());
    // The pcm decoder's frame is the packet, so the staging buffer holds the
    // packets' bytes one by one.
    ASSERT_EQ(std::accumulate(packets.sizes.begin(), packets.sizes.end(), size_t{0}), pcm.size() * 2);

    const size_t mutedBytes = MutedSourceBytes(packets.sizes);
    std::printf("[ %s ] %zu packets, first %zu bytes, muted chunks consume %zu source bytes\n", c.name,
                packets.sizes.size(), packets.sizes.front(), mutedBytes);
    RecordProperty("muted_source_bytes", static_cast<int>(mutedBytes));

    PlayOptions options;
    options.preloadKiB = c.preloadKiB;
    const Capture capture = PlayToEnd(source, options);
    ASSERT_TRUE(capture.reachedEnd);
    ExpectExactAfterMute(capture.pcm, pcm, mutedBytes / 2, c.name);
    EXPECT_EQ(capture.playTimes.size(), packets.sizes.size()) << "one play time per decoded frame";
}

INSTANTIATE_TEST_SUITE_P(Sources, AudioDirectPathTest, ::testing::ValuesIn(kDirectCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// --- Sources that need conversion -------------------------------------------

struct ConvertedCase {
    const char* name;
    const char* fixture;
};
// Test listings show the case by name.
void PrintTo(const ConvertedCase& tested, std::ostream* out)
{
    *out << tested.name;
}

const ConvertedCase kConvertedCases[] = {
    {"Mp3Stereo48k", "tone_48k.mp3"},
    {"FlacMono22050", "mono_22050.flac"},
    {"VorbisStereo44100", "tone.ogg"},
    {"OpusStereo48k", "tone.opus"},
    {"AacStereo44100", "tone_aac.m4a"},
    {"WavPackPlanarFloat", "tone_f32_planar.wv"},
    {"Ac3Surround51Side48k", "surround_51.ac3"},
    // Direct-path FLAC behind other streams: must match exactly.
    {"AudioStreamAfterVideo", "video_then_audio.mkv"},
    {"FirstOfTwoAudioStreams", "two_audio_streams.mka"},
};

class AudioConvertedSourceTest : public ::testing::TestWithParam<ConvertedCase> {};

TEST_P(AudioConvertedSourceTest, OutputMatchesFfmpegWithinOne)
{
    const ConvertedCase& c = GetParam();
    const std::string source = FixturePath(c.fixture);
    const std::vector<int16_t> reference = FfmpegReferencePcm(source);
    ASSERT_FALSE(reference.empty()) << "ffmpeg could not decode " << source;

    const Capture capture = PlayToEnd(source);
    ASSERT_TRUE(capture.reachedEnd);
    const ReferenceMatch match = ExpectPlayedFrom(capture.pcm, 0, reference, 0, kMaxMutedSamples, 1, c.name);
    RecordProperty("max_abs_diff", match.maxAbsDiff);
    RecordProperty("compared_samples", static_cast<int>(match.compared));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, AudioConvertedSourceTest, ::testing::ValuesIn(kConvertedCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// --- Volume -----------------------------------------------------------------

// SDL_MixAudioFormat for AUDIO_S16LSB into a zeroed stream: the sample times
// the volume over 128, truncated toward zero (no clipping can occur).
int16_t AtVolume(int16_t sample, int volume)
{
    return static_cast<int16_t>((sample * volume) / 128);
}

TEST(AudioVolume, ZeroIsSilentButConsumesTheWholeSource)
{
    const std::string source = MakeMedia("position.wav", PositionSignalInput(3), {"-c:a", "pcm_s16le"});
    ASSERT_FALSE(source.empty());
    const PacketInfo packets = ProbeAudioPackets(source);
    PlayOptions silent;
    silent.volume = 0;
    const Capture capture = PlayToEnd(source, silent);
    EXPECT_TRUE(capture.reachedEnd);
    EXPECT_FALSE(capture.pcm.empty());
    EXPECT_EQ(FirstNonZero(capture.pcm), capture.pcm.size()) << "audible output at volume 0";
    EXPECT_EQ(capture.playTimes.size(), packets.sizes.size()) << "every frame is decoded at volume 0 too";
}

class AudioVolumeChangeTest : public ::testing::TestWithParam<int> {};

// Switches from 128 to the parameter inside the play-time callback of one
// frame: with 1024-frame packets every chunk after the mute is one whole
// frame, so that frame and all later ones are scaled and the earlier ones
// are not.
TEST_P(AudioVolumeChangeTest, TakesEffectAtTheNextChunk)
{
    const int volume = GetParam();
    constexpr size_t kSwitchFrame = 60; // after the 30 muted ones
    const std::string source = MakeMedia("position.wav", PositionSignalInput(3), {"-c:a", "pcm_s16le"});
    ASSERT_FALSE(source.empty());
    const PacketInfo packets = ProbeAudioPackets(source);
    ASSERT_EQ(packets.sizes.front(), kDeviceBufferBytes);
    std::vector<int16_t> expected = FfmpegReferencePcm(source);
    ASSERT_FALSE(expected.empty());
    const size_t switchSample = kSwitchFrame * packets.sizes.front() / 2;
    for (size_t i = switchSample; i < expected.size(); ++i) {
        expected[i] = AtVolume(expected[i], volume);
    }

    Session session;
    size_t frames = 0; // device thread only
    session.events.onPlayTime = [&](PlayerHandle handle, int) {
        if (frames++ == kSwitchFrame) {
            PlayerSetVolume(handle, volume);
        }
    };
    ASSERT_EQ(session.Open(source), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(session.player), PLAYER_OK);
    ASSERT_TRUE(session.events.WaitForEos());
    EXPECT_EQ(PlayerClose(session.player), PLAYER_OK);
    int stored = -1;
    EXPECT_EQ(PlayerGetVolume(session.player, &stored), PLAYER_OK);
    EXPECT_EQ(stored, volume);
    ExpectExactAfterMute(session.Output(), expected, MutedSourceBytes(packets.sizes) / 2,
                         "volume " + std::to_string(volume));
}

INSTANTIATE_TEST_SUITE_P(Volumes, AudioVolumeChangeTest, ::testing::Values(64, 1, 100, 0),
                         [](const auto& tested) { return "To" + std::to_string(tested.param); });

// A source that changes format part-way (a mono 44.1 kHz MP3 followed by a
// stereo 48 kHz one): the device thread builds no resampler itself, the
// second part waits a moment for the one the reader builds, and then plays
// as FFmpeg converts it, to its end.
TEST(AudioFormatChange, PlaysOnInTheNewFormatToTheEnd)
{
    const std::string first =
        MakeMedia("mono.mp3", LavfiInput("sine=frequency=440:duration=1:sample_rate=44100"),
                  {"-ac", "1", "-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0"});
    const std::string second =
        MakeMedia("stereo.mp3", LavfiInput("sine=frequency=660:duration=1:sample_rate=48000"),
                  {"-ac", "2", "-c:a", "libmp3lame", "-write_xing", "0", "-id3v2_version", "0"});
    ASSERT_FALSE(first.empty() || second.empty());
    const std::string source = ScratchPath("changes.mp3");
    {
        std::ofstream joined(source, std::ios::binary);
        joined << std::ifstream(first, std::ios::binary).rdbuf()
               << std::ifstream(second, std::ios::binary).rdbuf();
    }
    const std::vector<int16_t> reference = FfmpegReferencePcm(source);
    ASSERT_FALSE(reference.empty());
    const Capture capture = PlayToEnd(source);
    ASSERT_TRUE(capture.reachedEnd);

    // The audible run after the last stretch of silence (the wait for the
    // resampler, if it showed) is the second part, converted as FFmpeg does.
    size_t end = capture.pcm.size();
    while (end > 0 && capture.pcm[end - 1] == 0) {
        --end;
    }
    size_t start = end;
    for (size_t zeros = 0; start > 0 && zeros < 64; --start) {
        zeros = capture.pcm[start - 1] == 0 ? zeros + 1 : 0;
    }
    start += 64;
    start -= start % 2;
    ASSERT_GT(end - start, 44100u) << "less than half a second plays after the change";
    const ReferenceMatch match = MatchInReference(capture.pcm, start, reference, reference.size());
    ASSERT_TRUE(match.found);
    EXPECT_LE(match.maxAbsDiff, 2);
    EXPECT_EQ(match.missingTail, 0u) << "the end of the source is missing";
}

} // namespace
} // namespace velqo_test
