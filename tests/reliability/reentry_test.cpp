// Targeted races between host calls, callbacks and the player's own
// threads, each made deterministic: a callback that lingers, a source that
// stalls, a reader held back. Every call must return within a generous bound
// (a hang aborts the case with its name) and answer a code the header
// documents for it. One CTest case per row, each in its own process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "disk_audio.h"
#include "fixtures.h"
#include "loopback_http_server.h"
#include "media.h"
#include "must_return_within.h"
#include "player_events.h"
#include "scoped_player.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kBound = seconds(10);

// What the callbacks of a case do; set by the case before it arms them.
struct Hooks {
    std::atomic<int> lingerOnState{-1}; // state whose report sleeps lingerMs once
    std::atomic<int> lingerMs{0};
    std::atomic<bool> playOnStopped{false};              // once: the STOPPED report plays again, then lingers
    std::atomic<bool> closeOnPlayTime{false};            // once, from the device thread
    std::atomic<int> lingerAfterPlayTimeCloseMs{0};      // and how long it stays in the callback after
    std::atomic<bool> destroyOnPlayTime{false};          // once, from the device thread
    std::atomic<bool> sinceOnePointOneOnPlayTime{false}; // once: the calls added in 1.1.0, there
    std::atomic<bool> queueNextOnPlayTime{false};        // once: PlayerQueueNext(nextUrl), there
    std::atomic<bool> closeOnNextSource{false};          // once: the next-source report closes the player
    std::atomic<int> nextSourceResult{1};                // what it reported; 1 = nothing yet
    std::atomic<int> nextSourceCloseResult{1};
    std::atomic<bool> closeOnReadTime{false};   // once, from the reader thread
    std::atomic<int> closeAfterMs{0};           // how long the reader lingers first
    std::atomic<int> lingerAfterCloseMs{0};     // and how long it stays in the callback after
    std::atomic<bool> destroyOnReadTime{false}; // once, from the reader thread
    // Once: the reader's callback waits until the device thread's callback
    // has begun to stop the player, then stops it too.
    std::atomic<bool> stopFromBothCallbacks{false};
    std::atomic<bool> readerWaitsForDevice{false};
    std::atomic<bool> deviceStopping{false};
    std::atomic<int> readerStopResult{1};
    std::atomic<int> callbackResult{1}; // result of that call; 1 = not made yet
    std::atomic<int> playTimes{0};
    std::atomic<int> readTimes{0};
    std::atomic<int> eosCount{0};
    std::atomic<int> eosAction{0};
    std::atomic<int> eosPlayResult{1};
    std::atomic<int> eosDestroyResult{1};
};
// eosAction: play again at the first end of stream, destroy at the second.
constexpr int kPlayThenDestroy = 1;
Hooks g_hooks;         // outlives every player: callbacks may arrive late
std::string g_nextUrl; // set before queueNextOnPlayTime is armed

void PLAYER_CALL OnState(PlayerHandle handle, int state, void*)
{
    if (state == PLAYER_STATE_STOPPED && g_hooks.playOnStopped.exchange(false)) {
        g_hooks.callbackResult = PlayerPlay(handle);
        std::this_thread::sleep_for(milliseconds(100));
    }
    if (state == g_hooks.lingerOnState.load()) {
        g_hooks.lingerOnState = -1;
        std::this_thread::sleep_for(milliseconds(g_hooks.lingerMs.load()));
    }
}

void PLAYER_CALL OnPlayTime(PlayerHandle handle, int, void*)
{
    ++g_hooks.playTimes;
    if (g_hooks.readerWaitsForDevice.exchange(false)) {
        g_hooks.deviceStopping = true;
        g_hooks.callbackResult = PlayerStop(handle);
    } else if (g_hooks.closeOnPlayTime.exchange(false)) {
        g_hooks.callbackResult = PlayerClose(handle);
        std::this_thread::sleep_for(milliseconds(g_hooks.lingerAfterPlayTimeCloseMs.load()));
    } else if (g_hooks.destroyOnPlayTime.exchange(false)) {
        g_hooks.callbackResult = PlayerDestroyHandle(handle);
    } else if (g_hooks.sinceOnePointOneOnPlayTime.exchange(false)) {
        int heard = -1;
        const int muted = PlayerSetStartMute(handle, 0);
        const int read = PlayerGetHeardTime(handle, &heard);
        g_hooks.callbackResult = muted != PLAYER_OK ? muted : (read != PLAYER_OK || heard < 0 ? -100 : read);
    } else if (g_hooks.queueNextOnPlayTime.exchange(false)) {
        g_hooks.callbackResult = PlayerQueueNext(handle, g_nextUrl.c_str());
    }
}

void PLAYER_CALL OnNextSource(PlayerHandle handle, int result, int, void*)
{
    g_hooks.nextSourceResult = result;
    if (g_hooks.closeOnNextSource.exchange(false)) {
        g_hooks.nextSourceCloseResult = PlayerClose(handle);
    }
}

void PLAYER_CALL OnReadTime(PlayerHandle handle, int, void*)
{
    ++g_hooks.readTimes;
    if (g_hooks.closeOnReadTime.exchange(false)) {
        std::this_thread::sleep_for(milliseconds(g_hooks.closeAfterMs.load()));
        g_hooks.callbackResult = PlayerClose(handle);
        std::this_thread::sleep_for(milliseconds(g_hooks.lingerAfterCloseMs.load()));
    } else if (g_hooks.destroyOnReadTime.exchange(false)) {
        g_hooks.callbackResult = PlayerDestroyHandle(handle);
    } else if (g_hooks.stopFromBothCallbacks.exchange(false)) {
        g_hooks.readerWaitsForDevice = true;
        // Until the device thread's Stop has reported STOPPED: it holds the
        // player then, and goes on to wait for this reader to end.
        WaitUntil(
            [handle] {
                int state = PLAYER_STATE_PLAYING;
                return g_hooks.deviceStopping.load() && PlayerGetState(handle, &state) == PLAYER_OK &&
                       state == PLAYER_STATE_STOPPED;
            },
            seconds(5));
        std::this_thread::sleep_for(milliseconds(50));
        g_hooks.readerStopResult = PlayerStop(handle);
    }
}

void PLAYER_CALL OnEos(PlayerHandle handle, void*)
{
    const int count = ++g_hooks.eosCount;
    if (g_hooks.eosAction.load() == kPlayThenDestroy) {
        if (count == 1) {
            g_hooks.eosPlayResult = PlayerPlay(handle);
        } else if (count == 2) {
            g_hooks.eosDestroyResult = PlayerDestroyHandle(handle);
        }
    }
}

// Runs a call on its own thread; aborts the process with its name when it
// has not returned within the bound.
int Bounded(const char* what, const std::function<int()>& call)
{
    int result = 0;
    MustReturnWithin(kBound, what, [&] { result = call(); });
    return result;
}

// Waits until the reader has read what a stalling server sends and blocks.
void WaitUntilReadsStop()
{
    int seen = -1;
    WaitUntil([&] {
        std::this_thread::sleep_for(milliseconds(200));
        const int now = g_hooks.readTimes.load();
        const bool stable = now > 0 && now == seen;
        seen = now;
        return stable;
    });
}

struct Context {
    PlayerHandle player = nullptr;
    std::string shortWav; // 1 s
    std::unique_ptr<LoopbackHttpServer> server;
};

struct Case {
    const char* name;
    // Sets the player up, makes the race and checks what the calls answer.
    void (*run)(Context&);
};
void PrintTo(const Case& row, std::ostream* out)
{
    *out << row.name;
}

void OpenAndPlay(Context& c, const std::string& url)
{
    ASSERT_EQ(Bounded("PlayerOpen", [&] { return PlayerOpen(c.player, url.c_str()); }), PLAYER_OK);
    ASSERT_EQ(Bounded("PlayerPlay", [&] { return PlayerPlay(c.player); }), PLAYER_OK);
}

// Plays the 6 s tone on the dummy driver with a preload limit of 1 KiB, which
// keeps the reader reading (and calling back) as the queue drains, until the
// first read-time report has come.
void PlayWithTheReaderReading(Context& c)
{
    UseDummyAudio();
    PlayerSetPreloadBufferSize(c.player, 1);
    OpenAndPlay(c, FixturePath("tone_s16_44100_stereo.wav"));
    ASSERT_TRUE(WaitUntil([] { return g_hooks.readTimes.load() > 0; }));
}

// Plays the 1 s source without time buffering and, 300 ms in, makes the next
// STOPPED report linger for 2 s: long enough for the source to end meanwhile.
void PlayTheShortSourceWithItsStoppedReportLingering(Context& c)
{
    UseDummyAudio();
    PlayerSetTimeBuffering(c.player, 0);
    OpenAndPlay(c, c.shortWav);
    std::this_thread::sleep_for(milliseconds(300));
    g_hooks.lingerMs = 2000;
    g_hooks.lingerOnState = PLAYER_STATE_STOPPED;
}

// Pauses, then plays again with the PLAYING report lingering, while the
// callback that closeOn arms closes the player on its own thread: the Play,
// that close and the host's close afterwards all answer.
void CloseFromACallbackWhilePlayLingers(Context& c, std::atomic<bool>& closeOn, const char* callback,
                                        const char* thread)
{
    ASSERT_EQ(PlayerPause(c.player), PLAYER_OK);
    g_hooks.lingerMs = 1000;
    g_hooks.lingerOnState = PLAYER_STATE_PLAYING;
    closeOn = true;
    int played = 1;
    std::thread host([&] { played = PlayerPlay(c.player); });
    const bool called = WaitUntil([] { return g_hooks.callbackResult.load() != 1; });
    MustReturnWithin(kBound, "PlayerPlay with a lingering report", [&] { host.join(); });
    EXPECT_EQ(played, PLAYER_OK);
    ASSERT_TRUE(called) << "the " << callback << " callback ran";
    EXPECT_EQ(g_hooks.callbackResult.load(), PLAYER_OK) << "PlayerClose on the " << thread << " thread";
    EXPECT_EQ(Bounded("PlayerClose", [&] { return PlayerClose(c.player); }), PLAYER_OK);
}

// Whether a new player opens source: the device has been let go.
bool ANewPlayerOpens(const std::string& source)
{
    ScopedPlayer probe;
    return PlayerOpen(probe, source.c_str()) == PLAYER_OK;
}

// The library still works afterwards: the device is free and a new player
// opens.
void ExpectDeviceFree(Context& c)
{
    PlayerHandle next = CreatePlayer();
    EXPECT_EQ(Bounded("PlayerOpen of a new player", [&] { return PlayerOpen(next, c.shortWav.c_str()); }),
              PLAYER_OK)
        << "the device was released";
    EXPECT_EQ(Bounded("PlayerDestroyHandle of the new player", [&] { return PlayerDestroyHandle(next); }),
              PLAYER_OK);
}

const Case kCases[] = {
    {"TheCallsSinceOnePointOneAnswerFromTheDeviceThread",
     // PlayerSetStartMute and PlayerGetHeardTime inside a play-time report,
     // which runs in SDL's device lock: they take only their own leaf lock.
     [](Context& c) {
         UseDummyAudio();
         PlayerSetTimeBuffering(c.player, 0);
         ASSERT_NO_FATAL_FAILURE(OpenAndPlay(c, c.shortWav));
         g_hooks.sinceOnePointOneOnPlayTime = true;
         ASSERT_TRUE(WaitUntil([] { return g_hooks.callbackResult.load() != 1; }));
         EXPECT_EQ(g_hooks.callbackResult.load(), PLAYER_OK);
         EXPECT_EQ(Bounded("PlayerClose", [&] { return PlayerClose(c.player); }), PLAYER_OK);
     }},
    {"QueueNextFromThePlayTimeReportAndCloseFromTheNextSourceReport",
     // Both on the device thread, inside SDL's device lock: the next source
     // is named there, and its report, which comes there too as it is
     // heard, closes the player.
     [](Context& c) {
         UseDummyAudio();
         PlayerSetTimeBuffering(c.player, 0);
         PlayerSetNextSourceCallback(c.player, &OnNextSource, nullptr);
         g_nextUrl = c.shortWav;
         ASSERT_NO_FATAL_FAILURE(OpenAndPlay(c, c.shortWav));
         g_hooks.closeOnNextSource = true;
         g_hooks.queueNextOnPlayTime = true;
         ASSERT_TRUE(WaitUntil([] { return g_hooks.callbackResult.load() != 1; }));
         EXPECT_EQ(g_hooks.callbackResult.load(), PLAYER_OK);
         ASSERT_TRUE(WaitUntil([] { return g_hooks.nextSourceCloseResult.load() != 1; }));
         EXPECT_EQ(g_hooks.nextSourceResult.load(), PLAYER_OK);
         EXPECT_EQ(g_hooks.nextSourceCloseResult.load(), PLAYER_OK);
         int state = -1;
         PlayerGetState(c.player, &state);
         EXPECT_EQ(state, PLAYER_STATE_CLOSED);
         PlayerSetNextSourceCallback(c.player, nullptr, nullptr);
         ExpectDeviceFree(c);
     }},
    {"DestroyWhileTheSourceEndsDuringTheTeardown",
     // The teardown's STOPPED report lingers; a device thread still decoding
     // meanwhile would reach the end of the 1 s source and ask for the
     // transport that the teardown holds.
     [](Context& c) {
         ASSERT_NO_FATAL_FAILURE(PlayTheShortSourceWithItsStoppedReportLingering(c));
         EXPECT_EQ(Bounded("PlayerDestroyHandle", [&] { return PlayerDestroyHandle(c.player); }), PLAYER_OK);
         c.player = nullptr;
         ExpectDeviceFree(c);
     }},
    {"StopWhileTheSourceEndsDuringTheStoppedReport",
     // The same race through a plain Stop (no teardown).
     [](Context& c) {
         ASSERT_NO_FATAL_FAILURE(PlayTheShortSourceWithItsStoppedReportLingering(c));
         EXPECT_EQ(Bounded("PlayerStop", [&] { return PlayerStop(c.player); }), PLAYER_OK);
         EXPECT_EQ(Bounded("PlayerClose", [&] { return PlayerClose(c.player); }), PLAYER_OK);
         ExpectDeviceFree(c);
     }},
    {"SeekWhileTheReaderBlocksOnAStalledSource",
     [](Context& c) {
         c.server = std::make_unique<LoopbackHttpServer>(
             HttpServerMode::StallAfterBytes(FixturePath("tone_s16_44100_stereo.wav"), 400000));
         ASSERT_EQ(Bounded("PlayerOpenWithTimeout",
                           [&] { return PlayerOpenWithTimeout(c.player, c.server->Url().c_str(), 5); }),
                   PLAYER_OK);
         PlayerSetPreloadBufferSize(c.player, 0);
         ASSERT_EQ(PlayerPlay(c.player), PLAYER_OK);
         WaitUntilReadsStop();
         const int sought = Bounded("PlayerSeek", [&] { return PlayerSeek(c.player, 0); });
         EXPECT_TRUE(sought == PLAYER_OK || sought == PLAYER_ERR_MEDIA) << sought;
         EXPECT_EQ(Bounded("PlayerClose", [&] { return PlayerClose(c.player); }), PLAYER_OK);
     }},
    {"SeekJustPastWhereASourceStalls",
     // The stall comes 400000 bytes in (2.27 s); 2.3 s is a few KiB further,
     // close enough that FFmpeg seeks by reading forward on the stalled
     // connection. The seek must be cut off (or refused), not wait for data
     // that never comes.
     [](Context& c) {
         c.server = std::make_unique<LoopbackHttpServer>(
             HttpServerMode::StallAfterBytes(FixturePath("tone_s16_44100_stereo.wav"), 400000));
         ASSERT_EQ(Bounded("PlayerOpenWithTimeout",
                           [&] { return PlayerOpenWithTimeout(c.player, c.server->Url().c_str(), 5); }),
                   PLAYER_OK);
         PlayerSetPreloadBufferSize(c.player, 0);
         ASSERT_EQ(PlayerPlay(c.player), PLAYER_OK);
         WaitUntilReadsStop();
         const int sought =
             Bounded("PlayerSeek just past the stall", [&] { return PlayerSeek(c.player, 2300); });
         EXPECT_TRUE(sought == PLAYER_OK || sought == PLAYER_ERR_MEDIA) << sought;
         EXPECT_EQ(Bounded("PlayerClose", [&] { return PlayerClose(c.player); }), PLAYER_OK);
     }},
    {"PlayAgainWhileTheDecoderWaitsForPacketsThatNeverCome",
     // No time buffering and a reader told to stop reading: the queue
     // stays empty. Repeating Play while playing is documented harmless.
     [](Context& c) {
         UseDummyAudio();
         PlayerSetTimeBuffering(c.player, 0);
         ASSERT_EQ(PlayerOpen(c.player, c.shortWav.c_str()), PLAYER_OK);
         PlayerSetPreloadBufferSize(c.player, -1);
         ASSERT_EQ(PlayerPlay(c.player), PLAYER_OK);
         std::this_thread::sleep_for(milliseconds(300));
         EXPECT_EQ(Bounded("PlayerPlay again", [&] { return PlayerPlay(c.player); }), PLAYER_OK);
         EXPECT_EQ(Bounded("PlayerPause", [&] { return PlayerPause(c.player); }), PLAYER_OK);
         EXPECT_EQ(Bounded("PlayerPlay after pause", [&] { return PlayerPlay(c.player); }), PLAYER_OK);
         EXPECT_EQ(Bounded("PlayerClose", [&] { return PlayerClose(c.player); }), PLAYER_OK);
     }},
    {"PlayAgainOnAStalledSourceWithoutTimeBuffering",
     [](Context& c) {
         c.server = std::make_unique<LoopbackHttpServer>(
             HttpServerMode::StallAfterBytes(FixturePath("tone_s16_44100_stereo.wav"), 400000));
         PlayerSetTimeBuffering(c.player, 0);
         ASSERT_EQ(Bounded("PlayerOpenWithTimeout",
                           [&] { return PlayerOpenWithTimeout(c.player, c.server->Url().c_str(), 5); }),
                   PLAYER_OK);
         ASSERT_EQ(PlayerPlay(c.player), PLAYER_OK);
         WaitUntilReadsStop();
         std::this_thread::sleep_for(milliseconds(200)); // the buffered audio is played out
         EXPECT_EQ(Bounded("PlayerPlay again", [&] { return PlayerPlay(c.player); }), PLAYER_OK);
         EXPECT_EQ(Bounded("PlayerClose", [&] { return PlayerClose(c.player); }), PLAYER_OK);
     }},
    {"CloseFromThePlayTimeCallbackWhileAHostCallHoldsThePlayer",
     // The host is inside Play (its PLAYING report lingers) when the device
     // thread closes the player. PlayerClose answers PLAYER_OK or
     // PLAYER_ERR_HANDLE; PLAYER_ERR_STATE only while another thread closes
     // the device, which nobody does here.
     [](Context& c) {
         UseDummyAudio();
         OpenAndPlay(c, FixturePath("tone_s16_44100_stereo.wav"));
         ASSERT_TRUE(WaitUntil([] { return g_hooks.playTimes.load() > 0; }));
         CloseFromACallbackWhilePlayLingers(c, g_hooks.closeOnPlayTime, "play-time", "device");
     }},
    {"CloseFromTheReadTimeCallbackWhileAHostCallHoldsThePlayer",
     [](Context& c) {
         ASSERT_NO_FATAL_FAILURE(PlayWithTheReaderReading(c));
         CloseFromACallbackWhilePlayLingers(c, g_hooks.closeOnReadTime, "read-time", "reader");
     }},
    {"CloseFromTheReadTimeCallbackWhileTheHostStops",
     // The reader's callback lingers, then closes; meanwhile the host has
     // begun a Stop whose STOPPED report lingers in turn. The Stop waits for
     // the reader, so the reader's PlayerClose must not wait for the Stop:
     // it answers at once, with PLAYER_ERR_STATE (the player is being
     // stopped by the host), and the Stop completes.
     [](Context& c) {
         ASSERT_NO_FATAL_FAILURE(PlayWithTheReaderReading(c));
         g_hooks.closeAfterMs = 300;
         g_hooks.closeOnReadTime = true;
         ASSERT_TRUE(WaitUntil([] { return !g_hooks.closeOnReadTime.load(); }))
             << "the reader took the request";
         std::this_thread::sleep_for(milliseconds(100));
         g_hooks.lingerMs = 1000;
         g_hooks.lingerOnState = PLAYER_STATE_STOPPED;
         EXPECT_EQ(Bounded("PlayerStop", [&] { return PlayerStop(c.player); }), PLAYER_OK);
         ASSERT_TRUE(WaitUntil([] { return g_hooks.callbackResult.load() != 1; }));
         const int closed = g_hooks.callbackResult.load();
         EXPECT_EQ(closed, PLAYER_ERR_STATE) << "PlayerClose on the reader thread answered " << closed;
         EXPECT_EQ(Bounded("PlayerClose", [&] { return PlayerClose(c.player); }), PLAYER_OK);
     }},
    {"CloseWhoseStoppedReportPlaysAgain",
     // Without time buffering the device waits in the queue for the next
     // packet, and with reading stopped none comes. The Close's STOPPED
     // report plays again, which starts the device anew: the Close still
     // closes it, and the device is free afterwards.
     [](Context& c) {
         UseDummyAudio();
         PlayerSetTimeBuffering(c.player, 0);
         ASSERT_EQ(Bounded("PlayerOpen", [&] { return PlayerOpen(c.player, c.shortWav.c_str()); }),
                   PLAYER_OK);
         PlayerSetPreloadBufferSize(c.player, -1);
         ASSERT_EQ(Bounded("PlayerPlay", [&] { return PlayerPlay(c.player); }), PLAYER_OK);
         std::this_thread::sleep_for(milliseconds(300));
         g_hooks.playOnStopped = true;
         EXPECT_EQ(Bounded("PlayerClose", [&] { return PlayerClose(c.player); }), PLAYER_OK);
         EXPECT_NE(g_hooks.callbackResult.load(), 1) << "the STOPPED report came";
         int state = -1;
         EXPECT_EQ(PlayerGetState(c.player, &state), PLAYER_OK);
         EXPECT_EQ(state, PLAYER_STATE_CLOSED);
         ExpectDeviceFree(c);
     }},
    {"OpenWhileTheReaderThatClosedThePlayerIsStillInItsCallback",
     // The reader closes its player from the read-time callback and stays
     // there; meanwhile the host opens the player again, first on a server
     // that never answers (the reader returns while that open is under way,
     // and must not read the source being opened), then a file that plays
     // to its end (a reader must serve it, the old one or a fresh one).
     [](Context& c) {
         ASSERT_NO_FATAL_FAILURE(PlayWithTheReaderReading(c));
         g_hooks.lingerAfterCloseMs = 300;
         g_hooks.closeOnReadTime = true;
         ASSERT_TRUE(WaitUntil([] { return g_hooks.callbackResult.load() != 1; }));
         EXPECT_EQ(g_hooks.callbackResult.load(), PLAYER_OK) << "PlayerClose on the reader thread";
         c.server = std::make_unique<LoopbackHttpServer>(HttpServerMode::AcceptNeverAnswer());
         EXPECT_EQ(Bounded("PlayerOpenWithTimeout of a silent server",
                           [&] { return PlayerOpenWithTimeout(c.player, c.server->Url().c_str(), 1); }),
                   PLAYER_ERR_MEDIA);
         PlayerSetTimeBuffering(c.player, 0);
         g_hooks.closeOnReadTime = true; // closes again, and the host at once opens and plays
         g_hooks.callbackResult = 1;
         OpenAndPlay(c, c.shortWav);
         ASSERT_TRUE(WaitUntil([] { return g_hooks.callbackResult.load() != 1; }));
         OpenAndPlay(c, c.shortWav);
         EXPECT_TRUE(WaitUntil([] { return g_hooks.eosCount.load() == 1; }))
             << "the source opened after the reader's close played to its end";
         EXPECT_EQ(Bounded("PlayerClose", [&] { return PlayerClose(c.player); }), PLAYER_OK);
     }},
    {"StopFromTheReadTimeCallbackWhileThePlayTimeCallbackStops",
     // The device thread stops the player from its play-time callback and
     // waits for the reader to end; the reader, inside its read-time
     // callback, stops the player too. It must not wait for that play-time
     // report: it answers PLAYER_ERR_STATE (the device thread is stopping
     // the player), and both return.
     [](Context& c) {
         UseDummyAudio();
         // The device plays on from a queue of 1.5 s while the reader
         // lingers in its callback, and the reader reads again (and calls
         // back) each time the queue has drained 64 KiB.
         PlayerSetPreloadBufferSize(c.player, 256);
         PlayerSetTimeBuffering(c.player, 0);
         OpenAndPlay(c, FixturePath("tone_s16_44100_stereo.wav"));
         ASSERT_TRUE(WaitUntil([] { return g_hooks.playTimes.load() > 0; }));
         g_hooks.stopFromBothCallbacks = true;
         ASSERT_TRUE(WaitUntil([] { return g_hooks.readerStopResult.load() != 1; }))
             << "the reader's PlayerStop returned";
         ASSERT_TRUE(WaitUntil([] { return g_hooks.callbackResult.load() != 1; }))
             << "the device thread's PlayerStop returned";
         EXPECT_EQ(g_hooks.callbackResult.load(), PLAYER_OK) << "PlayerStop on the device thread";
         EXPECT_EQ(g_hooks.readerStopResult.load(), PLAYER_ERR_STATE) << "PlayerStop on the reader thread";
         int state = 0;
         EXPECT_EQ(PlayerGetState(c.player, &state), PLAYER_OK);
         EXPECT_EQ(state, PLAYER_STATE_STOPPED);
         EXPECT_EQ(Bounded("PlayerClose", [&] { return PlayerClose(c.player); }), PLAYER_OK);
     }},
    {"DestroyWhileThePlayTimeCallbackThatClosedThePlayerStillRuns",
     // The device thread closes its player from the play-time callback and
     // stays in it; the host destroys the handle meanwhile. The player must
     // outlive the callback, which still returns through it (on the unpaced
     // disk driver it even sleeps a millisecond on its way out): the
     // teardown waits for the device close that the callback handed over.
     [](Context& c) {
         OpenAndPlay(c, FixturePath("tone_s16_44100_stereo.wav"));
         ASSERT_TRUE(WaitUntil([] { return g_hooks.playTimes.load() > 0; }));
         g_hooks.lingerAfterPlayTimeCloseMs = 300;
         g_hooks.closeOnPlayTime = true;
         ASSERT_TRUE(WaitUntil([] { return g_hooks.callbackResult.load() != 1; }));
         EXPECT_EQ(g_hooks.callbackResult.load(), PLAYER_OK) << "PlayerClose on the device thread";
         EXPECT_EQ(Bounded("PlayerDestroyHandle", [&] { return PlayerDestroyHandle(c.player); }), PLAYER_OK);
         c.player = nullptr;
         ExpectDeviceFree(c);
     }},
    {"DestroyFromThePlayTimeCallback",
     [](Context& c) {
         UseDummyAudio();
         OpenAndPlay(c, FixturePath("tone_s16_44100_stereo.wav"));
         ASSERT_TRUE(WaitUntil([] { return g_hooks.playTimes.load() > 0; }));
         g_hooks.destroyOnPlayTime = true;
         ASSERT_TRUE(WaitUntil([] { return g_hooks.callbackResult.load() != 1; }));
         EXPECT_EQ(g_hooks.callbackResult.load(), PLAYER_OK);
         int state = 0;
         EXPECT_EQ(PlayerGetState(c.player, &state), PLAYER_ERR_HANDLE);
         c.player = nullptr;
         ASSERT_TRUE(WaitUntil([&] { return ANewPlayerOpens(c.shortWav); }))
             << "the deferred teardown released the device";
     }},
    {"DestroyFromTheReadTimeCallback",
     [](Context& c) {
         ASSERT_NO_FATAL_FAILURE(PlayWithTheReaderReading(c));
         g_hooks.destroyOnReadTime = true;
         ASSERT_TRUE(WaitUntil([] { return g_hooks.callbackResult.load() != 1; }));
         EXPECT_EQ(g_hooks.callbackResult.load(), PLAYER_OK);
         c.player = nullptr;
         ASSERT_TRUE(WaitUntil([&] { return ANewPlayerOpens(c.shortWav); }))
             << "the deferred teardown released the device";
     }},
    {"PlayAgainThenDestroyFromTheEndOfStreamCallback",
     [](Context& c) {
         PlayerSetTimeBuffering(c.player, 0);
         g_hooks.eosAction = kPlayThenDestroy;
         OpenAndPlay(c, c.shortWav);
         ASSERT_TRUE(WaitUntil([] { return g_hooks.eosDestroyResult.load() != 1; }))
             << "the source played again";
         EXPECT_EQ(g_hooks.eosPlayResult.load(), PLAYER_OK) << "PlayerPlay in the end-of-stream callback";
         EXPECT_EQ(g_hooks.eosDestroyResult.load(), PLAYER_OK)
             << "PlayerDestroyHandle in the end-of-stream callback";
         int state = 0;
         EXPECT_EQ(PlayerGetState(c.player, &state), PLAYER_ERR_HANDLE);
         c.player = nullptr;
         ASSERT_TRUE(WaitUntil([&] { return ANewPlayerOpens(c.shortWav); })) << "the device was released";
     }},
    {"DestroyWhileAnotherThreadIsInsideOpen",
     // The destroy unregisters at once; the open in flight finishes and the
     // player goes with its last use, leaving the device free.
     [](Context& c) {
         c.server = std::make_unique<LoopbackHttpServer>(HttpServerMode::AcceptNeverAnswer());
         int opened = 1;
         std::thread opener([&] { opened = PlayerOpenWithTimeout(c.player, c.server->Url().c_str(), 2); });
         std::this_thread::sleep_for(milliseconds(300));
         EXPECT_EQ(Bounded("PlayerDestroyHandle", [&] { return PlayerDestroyHandle(c.player); }), PLAYER_OK);
         MustReturnWithin(kBound, "PlayerOpenWithTimeout", [&] { opener.join(); });
         EXPECT_EQ(opened, PLAYER_ERR_MEDIA);
         EXPECT_EQ(PlayerDestroyHandle(c.player), PLAYER_ERR_HANDLE);
         c.player = nullptr;
         ExpectDeviceFree(c);
     }},
};

class Reentry : public ::testing::TestWithParam<Case> {
  protected:
    void SetUp() override
    {
        c.shortWav = MakeMedia("one_second.wav", ToneInput(1.0, 44100), {"-c:a", "pcm_s16le"});
        ASSERT_FALSE(c.shortWav.empty());
        c.player = CreatePlayer();
        ASSERT_NE(c.player, nullptr);
        PlayerSetStateCallback(c.player, &OnState, nullptr);
        PlayerSetPlayTimeCallback(c.player, &OnPlayTime, nullptr);
        PlayerSetReadTimeCallback(c.player, &OnReadTime, nullptr);
        PlayerSetEosCallback(c.player, &OnEos, nullptr);
    }
    void TearDown() override
    {
        if (c.player != nullptr) {
            Bounded("PlayerDestroyHandle in tear-down", [&] { return PlayerDestroyHandle(c.player); });
        }
        c.server.reset();
    }
    Context c;
};

TEST_P(Reentry, ReturnsPromptly)
{
    GetParam().run(c);
}

INSTANTIATE_TEST_SUITE_P(Race, Reentry, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& row) {
                             return std::string(row.param.name);
                         });

// Two players on two threads, each opening, playing and closing its own
// source again and again, while each one's OPENED and CLOSED reports stop
// the other player. A report runs inside its player's operation, so each
// thread can come to hold its own player while it waits for the other's:
// one of the two stops gives up instead (PLAYER_ERR_STATE), and both loops
// run to their end.
struct CrossingPlayer {
    PlayerHandle handle = nullptr;
    PlayerHandle other = nullptr;
    std::atomic<int> unexpectedResult{PLAYER_OK};
};
void PLAYER_CALL StopTheOtherOnOpenedAndClosed(PlayerHandle, int state, void* user)
{
    auto* self = static_cast<CrossingPlayer*>(user);
    if (state != PLAYER_STATE_OPENED && state != PLAYER_STATE_CLOSED) {
        return;
    }
    const int result = PlayerStop(self->other);
    if (result != PLAYER_OK && result != PLAYER_ERR_STATE) {
        self->unexpectedResult = result;
    }
}

TEST(CrossingCallbacks, TwoPlayersWhoseReportsStopEachOtherBothGoOn)
{
    UseDiskAudio("/dev/null");
    const std::string source = FixturePath("mono_22050.flac");
    CrossingPlayer players[2];
    for (CrossingPlayer& player : players) {
        player.handle = CreatePlayer();
        ASSERT_NE(player.handle, nullptr);
    }
    for (int i = 0; i < 2; ++i) {
        players[i].other = players[1 - i].handle;
        PlayerSetStateCallback(players[i].handle, &StopTheOtherOnOpenedAndClosed, &players[i]);
    }
    constexpr int kRounds = 50;
    auto cycle = [&source](CrossingPlayer& player) {
        for (int round = 0; round < kRounds; ++round) {
            if (PlayerOpen(player.handle, source.c_str()) == PLAYER_OK) {
                PlayerPlay(player.handle);
                PlayerClose(player.handle);
            }
        }
    };
    std::thread first(cycle, std::ref(players[0]));
    std::thread second(cycle, std::ref(players[1]));
    MustReturnWithin(seconds(60), "two players' open, play and close, stopping each other", [&] {
        first.join();
        second.join();
    });
    for (CrossingPlayer& player : players) {
        EXPECT_EQ(player.unexpectedResult.load(), PLAYER_OK) << "a stop of the other player answered that";
        int state = -1;
        EXPECT_EQ(PlayerGetState(player.handle, &state), PLAYER_OK);
        EXPECT_EQ(state, PLAYER_STATE_CLOSED);
        EXPECT_EQ(PlayerDestroyHandle(player.handle), PLAYER_OK);
    }
}

} // namespace
} // namespace velqo_test
