// State sequences, bad sources, network sources and the player's own
// threads, driven through the public interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "support/player_events.h"
#include "disk_audio.h"
#include "fixtures.h"
#include "loopback_http_server.h"
#include "scratch.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

using std::chrono::steady_clock;

// The test that reads total times relies on these lengths: it expects 4000 ms for this file and
// 6000 ms for the WAV below.
constexpr const char* kShortTone = "mono_22050.flac"; // 4 s
constexpr const char* kWav = "tone_s16_44100_stereo.wav";

// Gives each test its own player with a recorder attached before the body runs, so the report of
// the very first open is already caught. The lists and counts add up until a test clears them,
// which is why expected sequences often begin with the 1 of the open.
class TransportTest : public ::testing::Test {
  protected:
    void SetUp() override
    {
        player = CreatePlayer();
        ASSERT_NE(player, nullptr);
        events.Attach(player);
    }
    // GoogleTest runs this after a failed assertion too, and after tests that destroyed the player
    // themselves. In those the same handle is destroyed a second time, so the result is not
    // checked here.
    void TearDown() override { PlayerDestroyHandle(player); }

    PlayerHandle player = nullptr;
    Recorder& events = NewRecorder();
};

// Starts from -1, which is no state that a test expects. If the call fails, the caller's
// comparison fails as well instead of passing on a leftover value.
int State(PlayerHandle player)
{
    int state = -1;
    EXPECT_EQ(PlayerGetState(player, &state), PLAYER_OK);
    return state;
}

TEST_F(TransportTest, StateSequenceThroughTheCallback)
{
    UseDummyAudio();
    struct Step {
        const char* name;
        int (*call)(PlayerHandle);
        int result;
        // The exact states reported during this one call, in order. An empty list demands silence,
        // even from a call that succeeds, such as a second pause.
        std::vector<int> newStates;
    };
    const std::string source = FixturePath(kWav);
    // The rows are plain function pointers, so their lambdas cannot capture a local. A static
    // needs no capture, and it keeps the path alive for as long as the rows use it.
    static std::string s_source;
    s_source = source;
    // The rows form one continuous sequence on one player: each starts from the state the row
    // above left behind, so a row cannot be moved, added or dropped without checking those after
    // it. For example, "pause when stopped" expects 3 only because the stop before it left the
    // player in 4.
    const Step steps[] = {
        {"open", [](PlayerHandle h) { return PlayerOpen(h, s_source.c_str()); }, PLAYER_OK, {1}},
        {"open again", [](PlayerHandle h) { return PlayerOpen(h, s_source.c_str()); }, PLAYER_ERR_STATE, {}},
        {"play", PlayerPlay, PLAYER_OK, {2}},
        {"play again", PlayerPlay, PLAYER_OK, {}},
        {"pause", PlayerPause, PLAYER_OK, {3}},
        {"pause again", PlayerPause, PLAYER_OK, {}},
        {"open while paused",
         [](PlayerHandle h) { return PlayerOpen(h, s_source.c_str()); },
         PLAYER_ERR_STATE,
         {}},
        {"resume", PlayerPlay, PLAYER_OK, {2}},
        {"stop", PlayerStop, PLAYER_OK, {4}},
        {"stop again", PlayerStop, PLAYER_OK, {}},
        {"pause when stopped", PlayerPause, PLAYER_OK, {3}},
        {"play", PlayerPlay, PLAYER_OK, {2}},
        {"close while playing", PlayerClose, PLAYER_OK, {4, 0}},
        {"close again", PlayerClose, PLAYER_OK, {}},
        {"play when closed", PlayerPlay, PLAYER_ERR_STATE, {}},
    };
    for (const auto& step : steps) {
        // Clearing first leaves only this step's reports in the list. Because the list is read
        // right after the call, the test also demands that the reports arrive before the call
        // returns.
        events.ClearStates();
        EXPECT_EQ(step.call(player), step.result) << step.name;
        EXPECT_EQ(events.States(), step.newStates) << step.name;
        // The last report must agree with what the player answers when asked. "close while
        // playing" reports 4 and then 0, so 0 is compared; a silent step gives -1 and skips the
        // query.
        const int expectedState = step.newStates.empty() ? -1 : step.newStates.back();
        if (expectedState >= 0) {
            EXPECT_EQ(State(player), expectedState) << step.name;
        }
    }
}

// Pausing a source that has not played yet is a real change of state and not a no-op: 3 is
// reported straight after the 1 of the open, and Play then moves on to 2.
TEST_F(TransportTest, PauseFromOpenedThenPlay)
{
    ASSERT_EQ(PlayerOpen(player, FixturePath(kWav).c_str()), PLAYER_OK);
    EXPECT_EQ(PlayerPause(player), PLAYER_OK);
    EXPECT_EQ(PlayerPlay(player), PLAYER_OK);
    EXPECT_EQ(events.States(), (std::vector<int>{1, 3, 2}));
}

TEST_F(TransportTest, DestroyOfAPlayingPlayerReportsOnTheCallingThreadBeforeReturning)
{
    UseDummyAudio();
    ASSERT_EQ(PlayerOpen(player, FixturePath(kWav).c_str()), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    // Drops the reports of the open and the play, so that the two counted below can only come from
    // the destroy.
    events.ClearStates();
    EXPECT_EQ(PlayerDestroyHandle(player), PLAYER_OK);
    const auto reports = events.Events(PlayerEvent::Kind::State);
    // Fatal on a mismatch, because the lines below index both elements.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].value, PLAYER_STATE_STOPPED);
    EXPECT_EQ(reports[1].value, PLAYER_STATE_CLOSED);
    for (const auto& report : reports) {
        EXPECT_EQ(report.thread, std::this_thread::get_id());
    }
    // The handle must be refused as a handle once destroyed, and not answer as a closed player
    // would.
    int state = 0;
    EXPECT_EQ(PlayerGetState(player, &state), PLAYER_ERR_HANDLE);
}

// Nothing was played, so there is nothing to stop: the STOPPED report seen when a playing player
// is destroyed must be absent here.
TEST_F(TransportTest, DestroyOfAnOpenedPlayerReportsOnlyClosed)
{
    ASSERT_EQ(PlayerOpen(player, FixturePath(kWav).c_str()), PLAYER_OK);
    events.ClearStates();
    EXPECT_EQ(PlayerDestroyHandle(player), PLAYER_OK);
    EXPECT_EQ(events.States(), (std::vector<int>{0}));
}

TEST_F(TransportTest, SettingsAndCallbacksSurviveCloseAndReopen)
{
    // Set while no source is open. The value must last through an open, a close and a second open
    // before it is read back.
    PlayerSetVolume(player, 100);
    ASSERT_EQ(PlayerOpen(player, FixturePath(kWav).c_str()), PLAYER_OK);
    int total = 0;
    EXPECT_EQ(PlayerGetTotalTime(player, &total), PLAYER_OK);
    EXPECT_EQ(total, 6000);
    ASSERT_EQ(PlayerClose(player), PLAYER_OK);
    ASSERT_EQ(PlayerOpen(player, FixturePath(kShortTone).c_str()), PLAYER_OK);
    EXPECT_EQ(PlayerGetTotalTime(player, &total), PLAYER_OK);
    EXPECT_EQ(total, 4000);
    int volume = 0;
    PlayerGetVolume(player, &volume);
    EXPECT_EQ(volume, 100);
    // The recorder was attached once, in SetUp, so the last 1 shows that the callback outlived the
    // close.
    EXPECT_EQ(events.States(), (std::vector<int>{1, 0, 1}));
}

TEST_F(TransportTest, NullCallbackSwitchesItOff)
{
    PlayerSetStateCallback(player, nullptr, nullptr);
    ASSERT_EQ(PlayerOpen(player, FixturePath(kWav).c_str()), PLAYER_OK);
    EXPECT_TRUE(events.States().empty());
    Recorder& other = NewRecorder();
    // Attached only after the open, so the new recorder must hold the pause alone and no replay of
    // the earlier state.
    other.Attach(player);
    EXPECT_EQ(PlayerPause(player), PLAYER_OK);
    EXPECT_EQ(other.States(), (std::vector<int>{3}));
    PlayerDestroyHandle(player); // before the recorder goes
}

TEST_F(TransportTest, ANullUrlIsRefusedAndThePlayerStaysReusable)
{
    // The other bad sources are the hostile-input table's.
    EXPECT_EQ(PlayerOpen(player, nullptr), PLAYER_ERR_MEDIA);
    // A refused open must leave no trace: the state is still closed, no report was made, and the
    // same player then accepts a good source.
    EXPECT_EQ(State(player), PLAYER_STATE_CLOSED);
    EXPECT_TRUE(events.States().empty());
    EXPECT_EQ(PlayerOpen(player, FixturePath(kWav).c_str()), PLAYER_OK);
}

TEST_F(TransportTest, TheFirstAudioStreamIsPlayedWhateverComesBefore)
{
    for (const char* name : {"video_then_audio.mkv", "two_audio_streams.mka"}) {
        EXPECT_EQ(PlayerOpen(player, FixturePath(name).c_str()), PLAYER_OK) << name;
        ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
        // Ends add up over both files, since nothing clears the recorder between them, so the wait
        // is for one more than the count so far.
        EXPECT_TRUE(events.WaitForEos(events.EosCount() + 1)) << name;
        ASSERT_EQ(PlayerClose(player), PLAYER_OK);
    }
}

TEST_F(TransportTest, HttpSourcePlaysToTheEnd)
{
    LoopbackHttpServer server(HttpServerMode::ServeFile(FixturePath(kShortTone)));
    ASSERT_EQ(PlayerOpen(player, server.Url().c_str()), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    EXPECT_TRUE(events.WaitForEos());
    // No Stop was called: reaching the end is what moves the player to STOPPED.
    EXPECT_EQ(State(player), PLAYER_STATE_STOPPED);
    EXPECT_FALSE(events.ReadTimes().empty());
}

TEST_F(TransportTest, OpenTimeOutCutsOffAServerThatNeverAnswers)
{
    LoopbackHttpServer server(HttpServerMode::AcceptNeverAnswer());
    auto start = steady_clock::now();
    EXPECT_EQ(PlayerOpenWithTimeout(player, server.Url().c_str(), 3), PLAYER_ERR_MEDIA);
    const double waited = SecondsSince(start);
    // The lower bound shows that the open really waited for the server and did not fail at once
    // for some other reason. The upper one leaves slack for a slow machine.
    EXPECT_GE(waited, 3.0);
    EXPECT_LT(waited, 15.0) << "the time-out must end the open";
    EXPECT_EQ(State(player), PLAYER_STATE_CLOSED);

    // The clock is restarted, so the 3 s already spent above do not count against this open.
    start = steady_clock::now();
    EXPECT_EQ(PlayerOpenWithTimeout(player, server.Url().c_str(), -1), PLAYER_ERR_MEDIA);
    EXPECT_LT(SecondsSince(start), 3.0) << "a negative time-out gives up at the first question";
}

TEST_F(TransportTest, AnOpenCutOffByTheTimeOutNeverLeavesABrokenSource)
{
    // Time-out 0 cuts off the first read after the clock has moved on, which
    // may fall in the middle of the probing. Whatever the timing, the open
    // either fails or gives a source that plays to its end.
    for (const char* name : {kWav, "tone_48k.mp3", "tone_aac.m4a"}) {
        // Where the cut falls depends on timing, so each of the three files is opened five times,
        // fifteen opens in all, to meet different moments.
        for (int round = 0; round < 5; ++round) {
            const int opened = PlayerOpenWithTimeout(player, FixturePath(name).c_str(), 0);
            if (opened == PLAYER_OK) {
                ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
                EXPECT_TRUE(events.WaitForEos(events.EosCount() + 1, std::chrono::seconds(20))) << name;
            } else {
                EXPECT_EQ(opened, PLAYER_ERR_MEDIA);
                EXPECT_EQ(State(player), PLAYER_STATE_CLOSED);
            }
            // Reached after a refused open as well, where closing an already closed player must
            // still answer OK.
            ASSERT_EQ(PlayerClose(player), PLAYER_OK);
        }
    }
}

// The limit is given in seconds: INT_MAX of them is 2147483647000 ms, about a thousand times what
// a 32-bit int can hold, so the conversion needs a wider type.
TEST_F(TransportTest, TheLongestTimeOutStillOpensSeeksAndPlays)
{
    // Seeks and the rewind at Play are bounded by the time-out in
    // milliseconds, which must not overflow.
    ASSERT_EQ(PlayerOpenWithTimeout(player, FixturePath(kWav).c_str(), INT_MAX), PLAYER_OK);
    EXPECT_EQ(PlayerSeek(player, 500), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    EXPECT_TRUE(events.WaitForEos());
    EXPECT_EQ(PlayerPlay(player), PLAYER_OK) << "the rewind after the end";
    EXPECT_TRUE(events.WaitForEos(2));
}

TEST_F(TransportTest, OpenWithTimeoutOnAnOpenedPlayerStillStoresTheTimeOut)
{
    ASSERT_EQ(PlayerOpen(player, FixturePath(kWav).c_str()), PLAYER_OK);
    // The open is refused because a source is already open, yet its time-out must be kept. Only
    // the plain PlayerOpen further down, which passes none, can show that.
    EXPECT_EQ(PlayerOpenWithTimeout(player, FixturePath(kWav).c_str(), -1), PLAYER_ERR_STATE);
    ASSERT_EQ(PlayerClose(player), PLAYER_OK);
    LoopbackHttpServer server(HttpServerMode::AcceptNeverAnswer());
    const auto start = steady_clock::now();
    EXPECT_EQ(PlayerOpen(player, server.Url().c_str()), PLAYER_ERR_MEDIA);
    EXPECT_LT(SecondsSince(start), 3.0) << "the stored negative time-out applies";
}

TEST_F(TransportTest, StopAndCloseReturnPromptlyWhenTheServerStalls)
{
    LoopbackHttpServer server(HttpServerMode::StallAfterBytes(FixturePath(kWav), 300000));
    ASSERT_EQ(PlayerOpen(player, server.Url().c_str()), PLAYER_OK);
    PlayerSetPreloadBufferSize(player, 0);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    // Wait until the reader has read what the server sends and blocks.
    const auto start = steady_clock::now();
    size_t seen = 0;
    // Takes the reader as blocked once two samples 200 ms apart show the same count. The count
    // must also be above zero, or the pause before the first read would pass for a stall: samples
    // of 0, 12, 30, 30 end the loop at the fourth. After 10 s the test goes on regardless.
    while (SecondsSince(start) < 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const size_t now = events.ReadTimes().size();
        if (now > 0 && now == seen) {
            break;
        }
        seen = now;
    }
    // The reader is presumably still waiting on the silent server, so Stop has to break into that
    // read instead of waiting for it to finish.
    auto stopStart = steady_clock::now();
    PlayerStop(player);
    EXPECT_LT(SecondsSince(stopStart), 3.0);
    EXPECT_EQ(State(player), PLAYER_STATE_STOPPED);
    // The cut-off read does not break the source: it reads again.
    const size_t readsBefore = events.ReadTimes().size();
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    // Waits at most 100 times 50 ms, 5 s in all, for one more read than before, and leaves as soon
    // as it comes.
    for (int wait = 0; wait < 100 && events.ReadTimes().size() == readsBefore; ++wait) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_GT(events.ReadTimes().size(), readsBefore);
    // Neither the stall nor the read that Stop cut off may be taken for the end of the stream.
    EXPECT_EQ(events.EosCount(), 0);
    // This time Close comes straight from playing, with no Stop before it, and must be just as
    // prompt.
    stopStart = steady_clock::now();
    EXPECT_EQ(PlayerClose(player), PLAYER_OK);
    EXPECT_LT(SecondsSince(stopStart), 3.0);
}

TEST_F(TransportTest, StopRightAfterPlayAlwaysEndsTheReader)
{
    UseDummyAudio();
    ASSERT_EQ(PlayerOpen(player, FixturePath(kWav).c_str()), PLAYER_OK);
    PlayerSetPreloadBufferSize(player, 1);
    // Stop has to catch the reader at whatever point of its start it has reached. One round would
    // seldom hit an awkward moment, so the pair is repeated 200 times.
    for (int round = 0; round < 200; ++round) {
        ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
        ASSERT_EQ(PlayerStop(player), PLAYER_OK);
    }
    // Counted after the last Stop and compared 100 ms later: a reader still running would have
    // added reads in between.
    const size_t reads = events.ReadTimes().size();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(events.ReadTimes().size(), reads) << "no reader outlives Stop";
    EXPECT_EQ(PlayerClose(player), PLAYER_OK);
}

TEST_F(TransportTest, SeekNearTheEndPlaysOnFromTheNewPosition)
{
    UseDummyAudio();
    PlayerSetTimeBuffering(player, 200);
    ASSERT_EQ(PlayerOpen(player, FixturePath(kShortTone).c_str()), PLAYER_OK);
    PlayerSetPreloadBufferSize(player, 0);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    // The whole file is read at once, so the end of stream is queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The seek must come while the 4 s file is still playing. Had the end been told already, the
    // wait below would be met by it and prove nothing.
    ASSERT_EQ(events.EosCount(), 0);
    ASSERT_EQ(PlayerSeek(player, 3000), PLAYER_OK);
    ASSERT_TRUE(events.WaitForEos());
    int latest = 0;
    // Only about half a second was played before the seek, so a play time of 3500 or more can only
    // come from after the jump to 3000.
    for (int ms : events.PlayTimes()) {
        latest = std::max(latest, ms);
    }
    EXPECT_GE(latest, 3500) << "playback went on after the seek instead of ending";
}

// A Play or a Seek made from the end's STOPPED report takes the end back
// before the reader can finish it: the host is told of that end once, from
// another thread, and the source is read again from the start, where a Play
// plays at once and a Seek waits, stopped, for the next Play. Either plays to
// a second end, told once more.
TEST_F(TransportTest, APlayOrSeekFromTheEndsStoppedReportTakesTheEndBack)
{
    struct Row {
        const char* name;
        int (*call)(PlayerHandle);
        // What the taken-back end leaves behind: Play is already running again, while Seek still
        // needs a Play of its own.
        int stateAfterTheEnd;
    };
    const Row rows[] = {
        {"Play", [](PlayerHandle h) { return PlayerPlay(h); }, PLAYER_STATE_PLAYING},
        {"Seek", [](PlayerHandle h) { return PlayerSeek(h, 0); }, PLAYER_STATE_STOPPED},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        UseDiskAudio(ScratchPath(std::string("taken_back_") + row.name + ".raw"));
        PlayerHandle taker = CreatePlayer();
        Recorder& recorder = NewRecorder();
        // Lets only the first STOPPED report make the call. Without it the second end would be
        // taken back too, and so would each one after it.
        std::atomic<bool> armed{true};
        // 1 means that the call has not returned yet; the wait further down watches for any other
        // value.
        std::atomic<int> takeResult{1};
        std::atomic<std::thread::id> reportThread{};
        // Set before Attach, so that it is in place for the first report. It refers to locals of
        // this pass, so no report may reach it once the pass is over.
        recorder.onState = [&](PlayerHandle handle, int state) {
            if (state == PLAYER_STATE_STOPPED && armed.exchange(false)) {
                // Stored before the call is made, so whoever sees takeResult change can rely on
                // the thread id being there.
                reportThread = std::this_thread::get_id();
                takeResult = row.call(handle);
            }
        };
        recorder.Attach(taker);
        ASSERT_EQ(PlayerOpen(taker, FixturePath(kShortTone).c_str()), PLAYER_OK);
        ASSERT_EQ(PlayerPlay(taker), PLAYER_OK);
        ASSERT_TRUE(recorder.WaitForEos(1));
        // The notifier may tell the end before the call in the report returns.
        ASSERT_TRUE(WaitUntil([&] { return takeResult.load() != 1; }));
        EXPECT_EQ(takeResult.load(), PLAYER_OK);
        EXPECT_NE(recorder.Events(PlayerEvent::Kind::Eos).front().thread, reportThread.load())
            << "told by the notifier, not inside the report";
        if (row.stateAfterTheEnd == PLAYER_STATE_STOPPED) {
            EXPECT_EQ(State(taker), PLAYER_STATE_STOPPED);
            ASSERT_EQ(PlayerPlay(taker), PLAYER_OK);
        }
        ASSERT_TRUE(recorder.WaitForEos(2)) << "the second round ends";
        EXPECT_EQ(State(taker), PLAYER_STATE_STOPPED);
        const std::vector<int> playTimes = recorder.PlayTimes();
        EXPECT_GE(*std::max_element(playTimes.begin(), playTimes.end()), 3500);
        EXPECT_EQ(PlayerClose(taker), PLAYER_OK);
        // Counted only after Close, so that an end told twice at any time up to then would show.
        EXPECT_EQ(recorder.EosCount(), 2) << "each end told once";
        Recorder::Detach(taker);
        PlayerDestroyHandle(taker);
    }
}

TEST_F(TransportTest, PacketsWithoutDurationStillPlay)
{
    struct Settings {
        int preloadKB;
        int bufferingMs;
    };
    // The settings are kept across opens, so each set is applied once and then serves both files,
    // six plays in all.
    for (const Settings& settings : {Settings{1024, 2000}, Settings{1, 2000}, Settings{0, 500}}) {
        PlayerSetPreloadBufferSize(player, settings.preloadKB);
        PlayerSetTimeBuffering(player, settings.bufferingMs);
        for (const char* name : {"tone_nodur.nut", kWav}) {
            ASSERT_EQ(PlayerOpen(player, FixturePath(name).c_str()), PLAYER_OK);
            ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
            EXPECT_TRUE(events.WaitForEos(events.EosCount() + 1, std::chrono::seconds(20)))
                << name << " preload " << settings.preloadKB;
            ASSERT_EQ(PlayerClose(player), PLAYER_OK);
        }
    }
}

// Does without the fixture because it needs several players and decides itself when each is closed
// or destroyed.
TEST(DeviceOwnership, AFailedOpenOrCloseOfAnotherPlayerLeavesTheDeviceToItsOwner)
{
    UseDummyAudio();
    PlayerHandle owner = CreatePlayer();
    PlayerHandle other = CreatePlayer();
    Recorder& ownerEvents = NewRecorder();
    ownerEvents.Attach(owner);
    ASSERT_EQ(PlayerOpen(owner, FixturePath(kShortTone).c_str()), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(owner), PLAYER_OK);

    // The refusal is about the device and not the file: the same WAV opens at the end of this
    // test, once the owner has closed.
    EXPECT_EQ(PlayerOpen(other, FixturePath(kWav).c_str()), PLAYER_ERR_MEDIA) << "one device per process";
    EXPECT_EQ(PlayerClose(other), PLAYER_OK);
    EXPECT_EQ(PlayerDestroyHandle(other), PLAYER_OK);
    // A third case: a player that never tried to open must not release the owner's device when it
    // is destroyed either.
    PlayerHandle neverOpened = CreatePlayer();
    EXPECT_EQ(PlayerDestroyHandle(neverOpened), PLAYER_OK);

    // Only a live device plays the owner to its end.
    EXPECT_TRUE(ownerEvents.WaitForEos(1, std::chrono::seconds(20)));
    ASSERT_EQ(PlayerClose(owner), PLAYER_OK);
    // The owner is closed but not yet destroyed at this point, so it is Close that has to give the
    // device back.
    PlayerHandle next = CreatePlayer();
    EXPECT_EQ(PlayerOpen(next, FixturePath(kWav).c_str()), PLAYER_OK) << "the device is free again";
    PlayerDestroyHandle(next);
    PlayerDestroyHandle(owner);
}

} // namespace
} // namespace velqo_test
