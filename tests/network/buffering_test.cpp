// Waiting for data: the buffering callback and PlayerGetBufferedTime, on a
// network stream that fills the time buffering at its start and later stalls
// for good, and on a local file. The reports alternate, starting with a
// start; the stall's start comes after the server's fault, once what came
// before it has played, while playing, on the audio device's thread (the
// play-time callback's); the give-up ends the stream with the wait open, as
// no audio comes after it.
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

struct Played {
    std::vector<BufferingReport> reports;
    std::chrono::steady_clock::time_point endSeen; // when the end of the stream was seen
};

// Plays to the end on the disk device, which plays in real time with a delay
// of 23 ms (one buffer of 1024 frames), as fast as it goes with 0.
Played PlayToEnd(const std::string& url, int timeoutSeconds, int diskDelayMs, Recorder& recorder)
{
    UseDiskAudio(ScratchPath("buffering.raw"), diskDelayMs);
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
    const auto endSeen = std::chrono::steady_clock::now();
    Recorder::Detach(player);
    PlayerSetBufferingCallback(player, nullptr, nullptr);
    PlayerDestroyHandle(player);
    std::lock_guard<std::mutex> hold(seen.mutex);
    return {seen.reports, endSeen};
}

void ExpectAlternating(const std::vector<BufferingReport>& reports)
{
    for (size_t index = 0; index < reports.size(); ++index) {
        EXPECT_EQ(reports[index].waiting, index % 2 == 0 ? 1 : 0) << "report " << index;
    }
}

TEST(Buffering, AStallIsReportedAfterTheFaultWhilePlayingUntilTheGiveUp)
{
    // At twice the audio's pace on a device that plays in real time, the
    // queue never runs dry before the stall 500000 bytes in (2.8 s of audio),
    // which comes well after the time buffering has filled, with more than
    // that queued. The give-up comes 5 s after the last packet.
    HttpServerMode mode = HttpServerMode::StallAfterBytes(RampWav(), 500000);
    mode.faultCount = 1;
    mode.bytesPerSecond = 2 * 176400;
    LoopbackHttpServer server(HttpServerMode::NoAnswerAfterFault(mode));
    Recorder& recorder = NewRecorder();
    const Played played = PlayToEnd(server.Url("/ramp.wav"), 5, 23, recorder);
    const std::vector<BufferingReport>& reports = played.reports;

    ASSERT_GE(server.FaultsMade(), 1);
    for (const BufferingReport& report : reports) {
        std::printf("waiting %d, state %d, buffered %d ms, %.3f s after the fault\n", report.waiting,
                    report.state, report.bufferedMs,
                    std::chrono::duration<double>(report.at - server.LastFaultTime()).count());
    }
    ExpectAlternating(reports);
    std::vector<BufferingReport> afterFault;
    for (const BufferingReport& report : reports) {
        if (report.at >= server.LastFaultTime()) {
            afterFault.push_back(report);
        }
    }
    EXPECT_LE(reports.size() - afterFault.size(), 2u) << "no wait before the fault but the start's";
    // The stall's wait, once the queue has played dry, and no end of it: the
    // stream ends at the give-up with nothing more to play.
    ASSERT_EQ(afterFault.size(), 1u);
    EXPECT_EQ(afterFault[0].waiting, 1);
    EXPECT_EQ(afterFault[0].state, PLAYER_STATE_PLAYING);
    EXPECT_EQ(afterFault[0].bufferedMs, 0) << "what came before the stall is played before the wait";
    EXPECT_GE(afterFault[0].at - server.LastFaultTime(), std::chrono::milliseconds(500))
        << "more than the time buffering was queued at the fault";
    EXPECT_GE(played.endSeen - afterFault[0].at, std::chrono::seconds(1))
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
    const std::vector<BufferingReport> reports = PlayToEnd(RampWav(), 5, 0, recorder).reports;
    ExpectAlternating(reports);
    if (!reports.empty()) {
        EXPECT_EQ(reports.back().waiting, 0) << "a wait at the start ends as audio comes";
    }
}

} // namespace
} // namespace velqo_test
