// PlayerGetHeardTime against what the device has been given, on SDL's disk
// driver paced like a sound card: at every moment of playback the heard
// time lies within 10 ms of the position the recording is at.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_harness.h"
#include "disk_audio.h"
#include "media.h"
#include "scoped_player.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

using Clock = std::chrono::steady_clock;

// One look at the player and at the recording, both at `at`.
struct Look {
    Clock::time_point at;
    int heardMs = 0;
    int playMs = 0;
    uintmax_t recordedBytes = 0;
    uintmax_t lastGrowthBytes = 0; // what the file grew by last
    // The recording last grew between these two looks' times.
    Clock::time_point grewAfter;
    Clock::time_point grewBy;
};

constexpr double kFramesPerMs = kOutputRate / 1000.0;
constexpr double kBufferFrames = kDeviceBufferBytes / kOutputFrameBytes;

double MsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// The disk driver writes each buffer as its callback has filled it and then
// sleeps for the buffer's length: a buffer is played from its write on. The
// file's own buffering (a block, here two device buffers) lets the file grow
// only as a block fills, by the buffer just written and those held before
// it: the last buffer in the file begins to play as the file grows, and the
// ones after it follow, a buffer's length apart, before the file shows them.
// Where the recording is at a look, in output frames, as the earliest and
// latest it can be (the growth is known only to lie between two looks);
// growthFrames is what the file grows by at once.
struct RecordedSpan {
    double earliest;
    double latest;
};
RecordedSpan RecordedFrames(const Look& look, double growthFrames)
{
    const double lastBuffer = static_cast<double>(look.recordedBytes / kOutputFrameBytes) - kBufferFrames;
    return {lastBuffer + std::min(growthFrames, MsBetween(look.grewBy, look.at) * kFramesPerMs),
            lastBuffer + std::min(growthFrames, MsBetween(look.grewAfter, look.at) * kFramesPerMs)};
}

TEST(HeardTime, WithinTenMillisecondsOfTheRecordingThroughout)
{
    const std::string source = MakeMedia("heard_time.wav", PositionSignalInput(3), {"-c:a", "pcm_s16le"});
    ASSERT_FALSE(source.empty());
    const std::string capture = NewCaptureFile();
    // Paced as a sound card plays: one 1024-frame buffer per 23 ms.
    UseDiskAudio(capture, 23);

    ScopedPlayer player;
    PlayerSetVolume(player, 128);
    PlayerSetStartMute(player, 0);
    PlayerSetTimeBuffering(player, 0);
    ASSERT_EQ(PlayerOpen(player, source.c_str()), PLAYER_OK);
    int heard = -1;
    ASSERT_EQ(PlayerGetHeardTime(player, &heard), PLAYER_OK);
    EXPECT_EQ(heard, 0);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);

    std::vector<Look> looks;
    uintmax_t size = 0;
    // How often the file grew by each amount between two looks (the first
    // one's size aside): the commonest is one block of the file's buffering,
    // larger ones are looks that a busy machine held back.
    std::map<uintmax_t, int> growths;
    Clock::time_point previous = Clock::now();
    Clock::time_point grewAfter = previous;
    Clock::time_point grewBy = previous;
    const Clock::time_point until = previous + std::chrono::milliseconds(3400);
    size_t heldBack = 0;
    uintmax_t lastGrowth = 0;
    while (Clock::now() < until) {
        Look look;
        std::error_code ignored;
        const Clock::time_point begun = Clock::now();
        look.recordedBytes = std::filesystem::file_size(capture, ignored);
        PlayerGetHeardTime(player, &look.heardMs);
        PlayerGetPlayTime(player, &look.playMs);
        const uintmax_t recordedAfter = std::filesystem::file_size(capture, ignored);
        look.at = Clock::now();
        // A look is one moment only if nothing came between its readings: a
        // busy machine may hold this thread back between the file and the
        // player, and the file may grow meanwhile.
        if (recordedAfter != look.recordedBytes || MsBetween(begun, look.at) > 1.0) {
            ++heldBack;
            previous = look.at;
            std::this_thread::sleep_for(std::chrono::microseconds(500));
            continue;
        }
        if (look.recordedBytes != size) {
            if (!looks.empty()) {
                ++growths[look.recordedBytes - size];
            }
            lastGrowth = look.recordedBytes - size;
            size = look.recordedBytes;
            grewAfter = previous;
            grewBy = look.at;
        }
        look.grewAfter = grewAfter;
        look.grewBy = grewBy;
        look.lastGrowthBytes = lastGrowth;
        previous = look.at;
        looks.push_back(look);
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    ASSERT_EQ(PlayerClose(player), PLAYER_OK);
    ASSERT_FALSE(growths.empty());
    const auto block = std::max_element(growths.begin(), growths.end(),
                                        [](const auto& a, const auto& b) { return a.second < b.second; });
    const auto growthFrames = static_cast<double>(block->first / kOutputFrameBytes);

    // The source's first sample is the first sample heard (no mute): the
    // recording's first audible frame is the source's frame 0.
    const std::vector<int16_t> recorded = ReadPcmS16(capture);
    const size_t firstAudible = FirstNonZero(recorded) / 2;
    ASSERT_LT(firstAudible, recorded.size() / 2);
    double worstMs = 0.0;
    size_t compared = 0;
    for (const Look& look : looks) {
        // The file takes a block in two writes, what it held and the buffer
        // just written: between them it shows the held part alone.
        if (look.lastGrowthBytes != block->first) {
            continue;
        }
        const RecordedSpan span = RecordedFrames(look, growthFrames);
        const double earliestMs = (span.earliest - firstAudible) / kFramesPerMs;
        const double latestMs = (span.latest - firstAudible) / kFramesPerMs;
        // From the first heard sample to the source's end (3000 ms).
        if (earliestMs < 0.0 || latestMs > 3000.0) {
            continue;
        }
        ++compared;
        const double off =
            look.heardMs < earliestMs ? earliestMs - look.heardMs : std::max(0.0, look.heardMs - latestMs);
        worstMs = std::max(worstMs, off);
        EXPECT_LE(off, 10.0) << "heard " << look.heardMs << " ms, the recording at " << earliestMs << " to "
                             << latestMs << " ms; play time " << look.playMs << " ms";
    }
    std::printf(
        "[ heard time ] %zu looks compared (%zu more held back); worst %.1f ms outside the recording's "
        "position\n",
        compared, heldBack, worstMs);
    EXPECT_GT(compared, 1000u);
    std::remove(capture.c_str());
}

// Through a journey: the heard time stands while paused, goes on after the
// resume, trails the play time, is 0 after a stop and refused once closed.
TEST(HeardTime, StandsWhilePausedAndIsZeroAfterAStop)
{
    const std::string source = MakeMedia("heard_time.wav", PositionSignalInput(3), {"-c:a", "pcm_s16le"});
    ASSERT_FALSE(source.empty());
    const std::string capture = NewCaptureFile();
    UseDiskAudio(capture, 23);
    ScopedPlayer player;
    PlayerSetTimeBuffering(player, 0);
    ASSERT_EQ(PlayerOpen(player, source.c_str()), PLAYER_OK);
    EXPECT_EQ(PlayerGetHeardTime(player, nullptr), PLAYER_ERR_STATE);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    int heard = 0;
    int play = 0;
    ASSERT_EQ(PlayerGetHeardTime(player, &heard), PLAYER_OK);
    ASSERT_EQ(PlayerGetPlayTime(player, &play), PLAYER_OK);
    EXPECT_GT(heard, 200) << "the muted start is played too, silently";
    // The play time is where the last decoded frame (here one device buffer)
    // begins; the device may be playing that frame.
    EXPECT_LE(heard, play + 1000 * static_cast<int>(kBufferFrames) / kOutputRate + 1);

    ASSERT_EQ(PlayerPause(player), PLAYER_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(100)); // what was buffered plays out
    int pausedAt = 0;
    ASSERT_EQ(PlayerGetHeardTime(player, &pausedAt), PLAYER_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    int stillAt = 0;
    ASSERT_EQ(PlayerGetHeardTime(player, &stillAt), PLAYER_OK);
    EXPECT_EQ(stillAt, pausedAt) << "the heard time moved while paused";

    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(PlayerGetHeardTime(player, &heard), PLAYER_OK);
    EXPECT_GT(heard, pausedAt + 100);

    ASSERT_EQ(PlayerStop(player), PLAYER_OK);
    ASSERT_EQ(PlayerGetHeardTime(player, &heard), PLAYER_OK);
    EXPECT_EQ(heard, 0);
    ASSERT_EQ(PlayerClose(player), PLAYER_OK);
    heard = -1;
    EXPECT_EQ(PlayerGetHeardTime(player, &heard), PLAYER_ERR_STATE);
    EXPECT_EQ(heard, -1);
    std::remove(capture.c_str());
}

} // namespace
} // namespace velqo_test
