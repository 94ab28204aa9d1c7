// The start mute a host chooses: how many mixing steps after Play, a resume
// and Seek are silent, down to none, checked sample by sample on the device
// stream.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "audio/audio_harness.h"
#include "disk_audio.h"
#include "media.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

struct MuteCase {
    const char* name;
    int steps;           // PlayerSetStartMute's argument
    int framesPerPacket; // of the generated PCM source
    int mutedChunks;     // what the library makes of steps
};
// Test listings show the case by name.
void PrintTo(const MuteCase& tested, std::ostream* out)
{
    *out << tested.name;
}

// Frames equal to a device buffer, smaller than one and straddling its ends,
// and larger than one; below, inside and above the range.
const MuteCase kMuteCases[] = {
    {"NoneFrames1024", 0, 1024, 0},      {"NoneFrames441", 0, 441, 0},       {"OneFrames441", 1, 441, 1},
    {"TwelveFrames1500", 12, 1500, 12},  {"ThirtyFrames1024", 30, 1024, 30}, {"BelowRangeIsNone", -5, 441, 0},
    {"AboveRangeIsThirty", 31, 441, 30},
};

class StartMuteTest : public ::testing::TestWithParam<MuteCase> {};

TEST_P(StartMuteTest, MutesExactlyTheChosenStepsAfterPlay)
{
    const MuteCase& c = GetParam();
    const std::string source = MakeMedia("start_mute_" + std::to_string(c.framesPerPacket) + ".mkv",
                                         PositionSignalInput(2, c.framesPerPacket), {"-c:a", "pcm_s16le"});
    ASSERT_FALSE(source.empty());
    const PacketInfo packets = ProbeAudioPackets(source);
    const std::vector<int16_t> pcm = FfmpegReferencePcm(source);
    ASSERT_FALSE(pcm.empty());

    PlayOptions options;
    options.startMute = c.steps;
    const Capture capture = PlayToEnd(source, options);
    ASSERT_TRUE(capture.reachedEnd);
    const size_t muted = MutedSourceBytes(packets.sizes, 0, c.mutedChunks) / 2;
    if (c.mutedChunks == 0) {
        ASSERT_EQ(muted, 0u);
    }
    ExpectExactAfterMute(capture.pcm, pcm, muted, c.name);
}

INSTANTIATE_TEST_SUITE_P(Steps, StartMuteTest, ::testing::ValuesIn(kMuteCases),
                         [](const auto& tested) { return std::string(tested.param.name); });

// The output's frames with the silent ones (the paused device's) left out:
// the position signal's right channel is never 0.
std::vector<int16_t> AudibleFrames(const std::vector<int16_t>& output)
{
    std::vector<int16_t> audible;
    for (size_t i = 0; i + 1 < output.size(); i += 2) {
        if (output[i] != 0 || output[i + 1] != 0) {
            audible.push_back(output[i]);
            audible.push_back(output[i + 1]);
        }
    }
    return audible;
}

// Play, a pause part-way, a resume, the end: with no mute every sample of
// the source is heard once, in order, and nothing else.
TEST(StartMuteJourney, NoneLosesNothingAcrossAPauseAndResume)
{
    const std::string source =
        MakeMedia("start_mute_journey.wav", PositionSignalInput(2), {"-c:a", "pcm_s16le"});
    ASSERT_FALSE(source.empty());
    const std::vector<int16_t> pcm = FfmpegReferencePcm(source);
    ASSERT_FALSE(pcm.empty());

    PlayOptions options;
    options.startMute = 0;
    Session session(options);
    std::atomic<bool> paused{false};
    const PlayerHandle player = session.player;
    session.events.onPlayTime = [&paused, player](PlayerHandle, int milliseconds) {
        if (milliseconds >= 700 && !paused.exchange(true)) {
            EXPECT_EQ(PlayerPause(player), PLAYER_OK);
        }
    };
    ASSERT_EQ(session.Open(source), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    ASSERT_TRUE(session.events.WaitForState(PLAYER_STATE_PAUSED));
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    ASSERT_TRUE(session.events.WaitForEos());
    ASSERT_EQ(PlayerClose(player), PLAYER_OK);

    const std::vector<int16_t> audible = AudibleFrames(session.Output());
    ASSERT_EQ(audible.size(), pcm.size()) << "samples lost or added across the pause";
    for (size_t i = 0; i < pcm.size(); ++i) {
        ASSERT_EQ(audible[i], pcm[i]) << "at source sample " << i;
    }
}

// A seek before Play with no mute: the first sample heard is the first one
// of the position sought (at or before it, by less than a packet), and the
// rest follows exactly.
TEST(StartMuteJourney, NoneHearsTheSoughtPositionFirst)
{
    const std::string source =
        MakeMedia("start_mute_seek.wav", PositionSignalInput(1.4), {"-c:a", "pcm_s16le"});
    ASSERT_FALSE(source.empty());
    const std::vector<int16_t> pcm = FfmpegReferencePcm(source);
    ASSERT_FALSE(pcm.empty());

    PlayOptions options;
    options.startMute = 0;
    constexpr int kSeekMs = 1000;
    const Capture capture = PlayToEnd(source, options, nullptr, kSeekMs);
    ASSERT_TRUE(capture.reachedEnd);
    const size_t first = FirstNonZero(capture.pcm);
    ASSERT_LT(first, capture.pcm.size());
    // The left channel tells the frame: its value is the frame number less
    // 32768 (the source is shorter than 65536 frames).
    const int frame = capture.pcm[first - first % 2] + 32768;
    constexpr int kSoughtFrame = kOutputRate * kSeekMs / 1000;
    EXPECT_LE(frame, kSoughtFrame);
    EXPECT_GT(frame, kSoughtFrame - 1024) << "more than a packet before the position";
    const std::vector<int16_t> fromSeek(pcm.begin() + 2 * frame, pcm.end());
    ExpectExactAfterMute(capture.pcm, fromSeek, 0, "seek then play");
}

} // namespace
} // namespace velqo_test
