// The reader thread and Stop, watched from inside the player.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/eventually.h"
#include "support/player_events.h"
#include "support/test_inspector.h"
#include "audio/audio_device.h"
#include "engine/player_context.h"
#include "fixtures.h"
#include "platform/worker_thread.h"

namespace velqo_test {
namespace {

using std::chrono::milliseconds;

struct ReadTimes {
    std::mutex mutex;
    std::vector<int> times;
};

void PLAYER_CALL OnReadTime(PlayerHandle, int ms, void* user)
{
    auto* reads = static_cast<ReadTimes*>(user);
    std::lock_guard<std::mutex> hold(reads->mutex);
    reads->times.push_back(ms);
}

// Once every test has run, what the library's unload does: the service
// thread ends, and every thread of the library is waited for.
class UnloadOnceAllHaveRun : public ::testing::Environment {
  public:
    void TearDown() override
    {
        EndDeviceServiceAtUnload();
        WaitForWorkerThreads();
    }
};
::testing::Environment* const g_unload = ::testing::AddGlobalTestEnvironment(new UnloadOnceAllHaveRun);

class ReaderTest : public ::testing::Test {
  protected:
    void SetUp() override { player->m_reports.SetReadTimeCallback(&OnReadTime, &reads); }
    void TearDown() override { player.reset(); }

    size_t ReadCount()
    {
        std::lock_guard<std::mutex> hold(reads.mutex);
        return reads.times.size();
    }
    // The read time last reported, or -1 before any.
    int LastReadTime()
    {
        std::lock_guard<std::mutex> hold(reads.mutex);
        return reads.times.empty() ? -1 : reads.times.back();
    }
    std::string ReadsSeen()
    {
        return std::to_string(ReadCount()) + " reads, the last at " + std::to_string(LastReadTime()) + " ms";
    }

    ReadTimes reads;
    std::unique_ptr<CPlayerContext> player = std::make_unique<CPlayerContext>();
};

TEST_F(ReaderTest, TheQueueStaysWithinThePreloadLimitByAtMostOnePacket)
{
    UseDummyAudio();
    ASSERT_EQ(player->Open(FixturePath("tone_s16_44100_stereo.wav").c_str()), PLAYER_OK);
    const int limitKB = 16;
    player->SetPreloadBufferKB(limitKB);
    ASSERT_EQ(player->Play(), PLAYER_OK);
    // Sampled until the reader has filled the queue past the limit and then
    // topped it up again as the device took packets.
    constexpr size_t kTopUpReads = 10;
    int64_t largest = 0;
    size_t readsWhenFull = 0;
    ASSERT_TRUE(Eventually(
        [&] {
            largest = std::max(largest, player->m_packetQueue.ByteSize());
            if (readsWhenFull == 0 && largest > limitKB * 1024) {
                readsWhenFull = ReadCount();
            }
            return readsWhenFull != 0 && ReadCount() >= readsWhenFull + kTopUpReads;
        },
        [&] { return "largest queue " + std::to_string(largest) + " bytes, " + ReadsSeen(); }));
    // A WAV packet holds at most 4096 bytes of samples.
    EXPECT_LE(largest, limitKB * 1024 + 4096 + kPacketNodeOverhead);
    std::lock_guard<std::mutex> hold(reads.mutex);
    EXPECT_TRUE(std::is_sorted(reads.times.begin(), reads.times.end())) << "read times increase";
}

TEST_F(ReaderTest, PausedReaderReadsNothingAndResumes)
{
    UseDummyAudio();
    ASSERT_EQ(player->Open(FixturePath("tone_s16_44100_stereo.wav").c_str()), PLAYER_OK);
    player->SetPreloadBufferKB(8);
    ASSERT_EQ(player->Play(), PLAYER_OK);
    ASSERT_TRUE(Eventually([&] { return ReadCount() > 0; }, [&] { return ReadsSeen(); }));
    ASSERT_EQ(player->Pause(), PLAYER_OK);
    // A pass that had begun before the pause reads one packet more; nothing
    // comes after it. Seeing nothing happen takes a wait of its own.
    const size_t atPause = ReadCount();
    std::this_thread::sleep_for(milliseconds(200));
    const size_t whilePaused = ReadCount();
    EXPECT_LE(whilePaused, atPause + 1) << "at most the pass in progress";
    EXPECT_FALSE(player->m_reader.Idle()) << "the reader stays alive while paused";
    ASSERT_EQ(player->Play(), PLAYER_OK);
    EXPECT_TRUE(Eventually([&] { return ReadCount() > whilePaused; }, [&] { return ReadsSeen(); }));
}

TEST_F(ReaderTest, StopEndsTheReaderEmptiesTheQueueAndRewinds)
{
    UseDummyAudio();
    player->SetPreloadBufferKB(0);
    ASSERT_EQ(player->Open(FixturePath("tone_s16_44100_stereo.wav").c_str()), PLAYER_OK);
    ASSERT_EQ(player->Play(), PLAYER_OK);
    ASSERT_TRUE(Eventually([&] { return TestInspector::EndRead(*player); },
                           [&] { return "the end not read after " + ReadsSeen(); }))
        << "the whole file is read";
    EXPECT_EQ(player->Stop(), PLAYER_OK);
    EXPECT_TRUE(player->m_reader.Idle());
    EXPECT_TRUE(TestInspector::QueueEmpty(player->m_packetQueue));
    EXPECT_TRUE(TestInspector::QueueAborted(player->m_packetQueue));
    EXPECT_FALSE(TestInspector::EndRead(*player)) << "rewound";
    EXPECT_EQ(player->PlayTimeMs(), 0);
}

TEST_F(ReaderTest, SeekRepositionsReadingWhilePlaying)
{
    UseDummyAudio();
    ASSERT_EQ(player->Open(FixturePath("tone_seek_10s.wav").c_str()), PLAYER_OK);
    player->SetPreloadBufferKB(64);
    ASSERT_EQ(player->Play(), PLAYER_OK);
    ASSERT_TRUE(Eventually([&] { return ReadCount() > 0; }, [&] { return ReadsSeen(); }));
    ASSERT_EQ(player->Seek(8000), PLAYER_OK);
    EXPECT_TRUE(Eventually([&] { return LastReadTime() >= 8000; }, [&] { return ReadsSeen(); }));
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
    input->eof_reached = 1;
    input->error = AVERROR_EXIT;
    ASSERT_EQ(player->Seek(100), PLAYER_OK);
    ASSERT_EQ(player->Play(), PLAYER_OK);
    ASSERT_TRUE(WaitUntil([&] { return ReadCount() > 0; }));
    std::lock_guard<std::mutex> hold(reads.mutex);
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
        player->m_settings.SetTimeBufferingMs(c.bufferingMs);
        ASSERT_EQ(player->Open(FixturePath("tone_s16_44100_stereo.wav").c_str()), PLAYER_OK);
        EXPECT_EQ(TestInspector::QueueMinDuration(player->m_packetQueue), c.minimum) << c.bufferingMs;
        EXPECT_EQ(player->Decoder().m_swrCtx, nullptr) << "the WAV needs no conversion";
        EXPECT_EQ(player->Decoder().m_resampleBuf, nullptr);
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
        EXPECT_EQ(player->Decoder().m_swrCtx != nullptr, c.converts) << c.fixture;
        EXPECT_EQ(player->Decoder().m_resampleBuf != nullptr, c.converts) << c.fixture;
        ASSERT_EQ(player->Close(), PLAYER_OK);
        EXPECT_EQ(player->m_source.FormatContext(), nullptr);
        EXPECT_EQ(player->Decoder().m_codecCtx, nullptr);
    }
}

} // namespace
} // namespace velqo_test
