// Waiting for data: the buffering callback and PlayerGetBufferedTime, on a
// network stream that fills the time buffering at its start and later stalls
// for good, and on a local file. The reports alternate, starting with a
// start; the stall's start comes after the server's fault, while playing,
// with less than the time buffering queued, on the audio device's thread
// (the play-time callback's); the give-up ends it, as the rest plays out.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "disk_audio.h"
#include "loopback_http_server.h"
#include "network/network_harness.h"
#include "player_events.h"
#include "scratch.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

struct BufferingReport {
    int waiting;
    int state;      // PlayerGetState inside the callback
    int bufferedMs; // PlayerGetBufferedTime inside the callback
    std::chrono::steady_clock::time_point at;
    std::thread::id thread;
};

struct BufferingSeen {
    std::mutex mutex;
    std::vector<BufferingReport> reports;
};

void PLAYER_CALL OnBuffering(PlayerHandle handle, int waiting, void* userData)
{
    BufferingReport report{waiting, -1, -1, std::chrono::steady_clock::now(), std::this_thread::get_id()};
    PlayerGetState(handle, &report.state);
    PlayerGetBufferedTime(handle, &report.bufferedMs);
    auto* seen = static_cast<BufferingSeen*>(userData);
    std::lock_guard<std::mutex> hold(seen->mutex);
    seen->reports.push_back(report);
}

constexpr int kTimeBufferingMs = 1000;

std::vector<BufferingReport> PlayToEnd(const std::string& url, int timeoutSeconds, Recorder& recorder)
{
    UseDiskAudio(ScratchPath("buffering.raw"), 0);
    PlayerHandle player = CreatePlayer();
    BufferingSeen seen;
    recorder.Attach(player);
    EXPECT_EQ(PlayerSetBufferingCallback(player, &OnBuffering, &seen), PLAYER_OK);
    EXPECT_EQ(PlayerSetTimeBuffering(player, kTimeBufferingMs), PLAYER_OK);
    int buffered = -1;
    EXPECT_EQ(PlayerGetBufferedTime(player, &buffered), PLAYER_ERR_STATE) << "closed";
    EXPECT_EQ(PlayerOpenWithTimeout(player, url.c_str(), timeoutSeconds), PLAYER_OK);
    EXPECT_EQ(PlayerGetBufferedTime(player, &buffered), PLAYER_OK);
    EXPECT_EQ(buffered, 0) << "nothing is read before Play";
    EXPECT_EQ(PlayerPlay(player), PLAYER_OK);
    EXPECT_TRUE(WaitUntil([&] { return !recorder.Events(PlayerEvent::Kind::Eos).empty(); }));
    Recorder::Detach(player);
    PlayerSetBufferingCallback(player, nullptr, nullptr);
    PlayerDestroyHandle(player);
    std::lock_guard<std::mutex> hold(seen.mutex);
    return seen.reports;
}

void ExpectAlternating(const std::vector<BufferingReport>& reports)
{
    for (size_t index = 0; index < reports.size(); ++index) {
        EXPECT_EQ(reports[index].waiting, index % 2 == 0 ? 1 : 0) << "report " << index;
    }
}

TEST(Buffering, AStallIsReportedAfterTheFaultWhilePlayingUntilTheGiveUp)
{
    // At twice the audio's pace, the stall 500000 bytes in (2.8 s of audio)
    // comes well after the time buffering has filled.
    HttpServerMode mode = HttpServerMode::StallAfterBytes(RampWav(), 500000);
    mode.faultCount = 1;
    mode.bytesPerSecond = 2 * 176400;
    LoopbackHttpServer server(HttpServerMode::NoAnswerAfterFault(mode));
    Recorder& recorder = NewRecorder();
    const std::vector<BufferingReport> reports = PlayToEnd(server.Url("/ramp.wav"), 2, recorder);

    ASSERT_GE(server.FaultsMade(), 1);
    ExpectAlternating(reports);
    std::vector<BufferingReport> afterFault;
    for (const BufferingReport& report : reports) {
        if (report.at >= server.LastFaultTime()) {
            afterFault.push_back(report);
        }
    }
    // The stall's wait, then its end as the player gives up (2 s without a
    // packet) and plays out what is left below the time buffering.
    for (const BufferingReport& report : reports) {
        std::printf("waiting %d, state %d, buffered %d ms, %.3f s after the fault\n", report.waiting,
                    report.state, report.bufferedMs,
                    std::chrono::duration<double>(report.at - server.LastFaultTime()).count());
    }
    ASSERT_EQ(afterFault.size(), 2u);
    EXPECT_EQ(afterFault[0].waiting, 1);
    EXPECT_EQ(afterFault[0].state, PLAYER_STATE_PLAYING);
    EXPECT_LT(afterFault[0].bufferedMs, kTimeBufferingMs)
        << "it waits once less than the time buffering is queued";
    EXPECT_EQ(afterFault[1].waiting, 0);
    EXPECT_GE(afterFault[1].at - afterFault[0].at, std::chrono::seconds(1))
        << "the wait lasts until the give-up";
    const auto playTimes = recorder.Events(PlayerEvent::Kind::PlayTime);
    ASSERT_FALSE(playTimes.empty());
    for (const BufferingReport& report : reports) {
        EXPECT_EQ(report.thread, playTimes.front().thread) << "the audio device's thread";
    }
}

TEST(Buffering, ALocalFileEndsWithNoWaitOpen)
{
    Recorder& recorder = NewRecorder();
    const std::vector<BufferingReport> reports = PlayToEnd(RampWav(), 5, recorder);
    ExpectAlternating(reports);
    if (!reports.empty()) {
        EXPECT_EQ(reports.back().waiting, 0) << "a wait at the start ends as audio comes";
    }
}

} // namespace
} // namespace velqo_test
