// The reader thread and Stop, watched from inside the player.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>

#include "support/player_events.h"
#include "engine/player_context.h"
#include "fixtures.h"
#include "platform/worker_thread.h"

namespace velqo_test {
namespace {

using std::chrono::milliseconds;

// Filled by the callback on a library thread and read by the test thread, so each access to times
// takes the mutex.
struct ReadTimes {
    std::mutex mutex;
    std::vector<int> times;
};

// The user pointer is the fixture's ReadTimes, registered in SetUp, so that object must outlive
// whatever thread can still make this call.
void PLAYER_CALL OnReadTime(PlayerHandle, int ms, void* user)
{
    auto* reads = static_cast<ReadTimes*>(user);
    std::lock_guard<std::mutex> hold(reads->mutex);
    reads->times.push_back(ms);
}

// Each test gets a fresh player whose read-time reports collect in reads. The tests reach into the
// player's own members, so they can check the queue, the reader and the decoder directly instead
// of inferring them from the output.
class ReaderTest : public ::testing::Test {
  protected:
    void SetUp() override { player->m_reports.SetReadTimeCallback(&OnReadTime, &reads); }
    void TearDown() override
    {
        // The player goes first, then the wait lets its worker threads finish while reads, which
        // the callback writes to, still exists.
        player.reset();
        WaitForWorkerThreads(); // as the library's unload does
    }

    // Takes the mutex itself, and std::mutex is not recursive: calling this while holding
    // reads.mutex would deadlock.
    size_t ReadCount()
    {
        std::lock_guard<std::mutex> hold(reads.mutex);
        return reads.times.size();
    }

    ReadTimes reads;
    std::unique_ptr<CPlayerContext> player = std::make_unique<CPlayerContext>();
};

TEST_F(ReaderTest, TheQueueStaysWithinThePreloadLimitByAtMostOnePacket)
{
    // The dummy driver plays in real time. Under the unpaced disk driver that the test main sets
    // by default, the queue could drain as fast as it fills.
    UseDummyAudio();
    ASSERT_EQ(player->Open(FixturePath("tone_s16_44100_stereo.wav").c_str()), PLAYER_OK);
    const int limitKB = 16;
    player->SetPreloadBufferKB(limitKB);
    ASSERT_EQ(player->Play(), PLAYER_OK);
    int64_t largest = 0;
    // A hundred samples 5 ms apart watch the queue for at least half a second of playing.
    for (int sample = 0; sample < 100; ++sample) {
        largest = std::max(largest, player->m_packetQueue.ByteSize());
        std::this_thread::sleep_for(milliseconds(5));
    }
    // A WAV packet holds at most 4096 bytes of samples.
    EXPECT_GT(largest, 0);
    // For 16 KB the bound is 16384 + 4096 = 20480 bytes plus one node's overhead: a packet may be
    // added while the queue is still just under the limit.
    EXPECT_LE(largest, limitKB * 1024 + 4096 + kPacketNodeOverhead);
    // The player is still running here, so the callback may be appending to the list.
    std::lock_guard<std::mutex> hold(reads.mutex);
    EXPECT_TRUE(std::is_sorted(reads.times.begin(), reads.times.end())) << "read times increase";
}

TEST_F(ReaderTest, PausedReaderReadsNothingAndResumes)
{
    UseDummyAudio();
    ASSERT_EQ(player->Open(FixturePath("tone_s16_44100_stereo.wav").c_str()), PLAYER_OK);
    // 8 KB is only about 46 ms of 44.1 kHz 16-bit stereo, so the reader has to keep reading as
    // audio plays. The file is then far from read at the pause, and reports must grow again after
    // the resume.
    player->SetPreloadBufferKB(8);
    ASSERT_EQ(player->Play(), PLAYER_OK);
    std::this_thread::sleep_for(milliseconds(100));
    ASSERT_EQ(player->Pause(), PLAYER_OK);
    std::this_thread::sleep_for(milliseconds(30)); // a pass in progress ends
    const size_t whilePaused = ReadCount();
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(ReadCount(), whilePaused);
    EXPECT_FALSE(player->m_reader.Idle()) << "the reader stays alive while paused";
    ASSERT_EQ(player->Play(), PLAYER_OK);
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_GT(ReadCount(), whilePaused);
}

TEST_F(ReaderTest, StopEndsTheReaderEmptiesTheQueueAndRewinds)
{
    UseDummyAudio();
    player->SetPreloadBufferKB(0);
    ASSERT_EQ(player->Open(FixturePath("tone_s16_44100_stereo.wav").c_str()), PLAYER_OK);
    ASSERT_EQ(player->Play(), PLAYER_OK);
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_FALSE(player->m_endPhase.Is(EndPhase::Playing)) << "the whole file was read";
    EXPECT_EQ(player->Stop(), PLAYER_OK);
    // Checked straight after Stop returns, with no wait: the reader must have ended by then, not
    // merely been asked to.
    EXPECT_TRUE(player->m_reader.Idle());
    EXPECT_EQ(player->m_packetQueue.m_first, nullptr);
    EXPECT_EQ(player->m_packetQueue.m_abortRequest, 1);
    EXPECT_TRUE(player->m_endPhase.Is(EndPhase::Playing)) << "rewound";
    EXPECT_EQ(player->PlayTimeMs(), 0);
}

TEST_F(ReaderTest, SeekRepositionsReadingWhilePlaying)
{
    UseDummyAudio();
    ASSERT_EQ(player->Open(FixturePath("tone_seek_10s.wav").c_str()), PLAYER_OK);
    player->SetPreloadBufferKB(64);
    ASSERT_EQ(player->Play(), PLAYER_OK);
    std::this_thread::sleep_for(milliseconds(100));
    ASSERT_EQ(player->Seek(8000), PLAYER_OK);
    std::this_thread::sleep_for(milliseconds(100));
    std::lock_guard<std::mutex> hold(reads.mutex);
    ASSERT_FALSE(reads.times.empty());
    // The list also holds times from before the seek, so only the latest one is checked. Some 200
    // ms of playing with a 64 KB preload would not reach 8 s by itself.
    EXPECT_GE(reads.times.back(), 8000);
}

// A read cut off for a seek or a stop leaves the input's end and error
// flags set. A seek a little ahead of where the input stands reads forward
// to the target instead of seeking, and would stop at the flag at once: the
// seek must forget it, and land where it was asked to.
TEST_F(ReaderTest, ASeekShortlyAheadOfAReadThatWasCutOffLandsThere)
{
    UseDummyAudio();
    ASSERT_EQ(player->Open(FixturePath("tone_s16_44100_stereo.wav").c_str()), PLAYER_OK);
    ASSERT_EQ(player->Seek(0), PLAYER_OK);
    AVIOContext* input = player->m_source.FormatContext()->pb;
    // Sets by hand the state a cut-off read leaves behind. Play has not been called yet, so no
    // playback is reading from the input meanwhile.
    input->eof_reached = 1;
    input->error = AVERROR_EXIT;
    ASSERT_EQ(player->Seek(100), PLAYER_OK);
    ASSERT_EQ(player->Play(), PLAYER_OK);
    // The wait has to finish before the lock below, since ReadCount takes the same mutex.
    ASSERT_TRUE(WaitUntil([&] { return ReadCount() > 0; }));
    std::lock_guard<std::mutex> hold(reads.mutex);
    // The first report shows where reading began after the seek. A WAV packet of 1024 frames lasts
    // about 23 ms, so the window leaves room for a few packets but excludes the file's start.
    EXPECT_GE(reads.times.front(), 100);
    EXPECT_LT(reads.times.front(), 200);
}

TEST_F(ReaderTest, OpenTurnsTheTimeBufferingIntoStreamTicks)
{
    struct Case {
        int bufferingMs;
        int32_t minimum;
    };
    // The WAV's time base is 1/44100.
    for (const Case c : {Case{1, 44}, Case{0, 0}, Case{2000, 88200}, Case{INT32_MAX, INT32_MAX}}) {
        // Set before Open, because the conversion needs the time base of the stream being opened.
        player->m_settings.SetTimeBufferingMs(c.bufferingMs);
        ASSERT_EQ(player->Open(FixturePath("tone_s16_44100_stereo.wav").c_str()), PLAYER_OK);
        EXPECT_EQ(player->m_packetQueue.m_minDuration, c.minimum) << c.bufferingMs;
        EXPECT_EQ(player->m_decoder.m_swrCtx, nullptr) << "the WAV needs no conversion";
        EXPECT_EQ(player->m_decoder.m_resampleBuf, nullptr);
        ASSERT_EQ(player->Close(), PLAYER_OK);
    }
}

TEST_F(ReaderTest, ConversionIsDecidedByFormatChannelCountAndRate)
{
    struct Case {
        const char* fixture;
        bool converts;
    };
    const Case cases[] = {
        {"tone_s16_44100_stereo.wav", false}, {"tone_48k.mp3", true},    {"mono_22050.flac", true},
        {"tone_f32_planar.wv", true},         {"surround_51.ac3", true}, {"video_then_audio.mkv", false}};
    for (const auto& c : cases) {
        ASSERT_EQ(player->Open(FixturePath(c.fixture).c_str()), PLAYER_OK) << c.fixture;
        EXPECT_EQ(player->m_decoder.m_swrCtx != nullptr, c.converts) << c.fixture;
        // The converter and its buffer come as a pair: both exist when the source needs
        // conversion, neither when it doesn't.
        EXPECT_EQ(player->m_decoder.m_resampleBuf != nullptr, c.converts) << c.fixture;
        ASSERT_EQ(player->Close(), PLAYER_OK);
        // The same player opens the next fixture, so Close must leave no input or codec behind
        // from this one.
        EXPECT_EQ(player->m_source.FormatContext(), nullptr);
        EXPECT_EQ(player->m_decoder.m_codecCtx, nullptr);
    }
}

} // namespace
} // namespace velqo_test
