// Thread starts that fail. This executable defines pthread_create itself,
// so that the library's calls (and SDL's, and the C++ runtime's) come here:
// while g_failThreadStarts is raised every start fails with EAGAIN, as it
// does under a thread or memory limit. Each row raises it at one moment of a
// journey; the call that could not start its thread answers an error and
// leaves a state the host goes on from, an end of stream is told, the device
// is let go, nothing crashes, and once threads can be had again the player
// (or another one) plays. One CTest case per row.
//
// SDL names each device thread it starts "SDLAudioP<id>": a start asked
// from such a thread is counted, and the device path hands everything it
// cannot do itself (a close, a teardown, a lost device's reopening) to the
// library's service thread instead of starting one, so the count stays 0.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "fixtures.h"
#include "player_events.h"
#include "player_state.h"
#include "scoped_player.h"
#include "velqo_player.h"

namespace {
std::atomic<bool> g_failThreadStarts{false};
std::atomic<int> g_startsOnDeviceThreads{0};

bool OnSdlDeviceThread()
{
    char name[32] = {};
    return pthread_getname_np(pthread_self(), name, sizeof name) == 0 &&
           std::string(name).rfind("SDLAudioP", 0) == 0;
}
} // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                              void* argument)
{
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    if (OnSdlDeviceThread()) {
        ++g_startsOnDeviceThreads;
    }
    if (g_failThreadStarts.load()) {
        return EAGAIN;
    }
    return real(thread, attributes, start, argument);
}

namespace velqo_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Threads fail from construction to destruction.
struct NoThreads {
    NoThreads() { g_failThreadStarts = true; }
    ~NoThreads() { g_failThreadStarts = false; }
    NoThreads(const NoThreads&) = delete;
    NoThreads& operator=(const NoThreads&) = delete;
};

std::string Tone()
{
    return FixturePath("tone_s16_44100_stereo.wav"); // 6 s, unpaced on the disk driver
}

// Once threads can be had again, a player opens and plays to its end.
void PlaysToItsEnd(PlayerHandle player)
{
    Recorder& events = NewRecorder();
    events.Attach(player);
    ASSERT_EQ(PlayerOpen(player, Tone().c_str()), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    EXPECT_TRUE(events.WaitForEos(1, seconds(30)));
    EXPECT_EQ(PlayerClose(player), PLAYER_OK);
    Recorder::Detach(player);
}

// Plays the tone on player and, from its first play-time report (on the
// device thread), makes thread starts fail and calls act, which must answer
// PLAYER_OK. True once act has run, within 30 s.
bool FromTheFirstPlayTimeReport(PlayerHandle player, Recorder& events, int(PLAYER_CALL* act)(PlayerHandle))
{
    auto done = std::make_shared<std::atomic<bool>>(false);
    events.onPlayTime = [done, act](PlayerHandle handle, int) {
        if (!done->load()) {
            g_failThreadStarts = true;
            EXPECT_EQ(act(handle), PLAYER_OK);
            *done = true;
        }
    };
    events.Attach(player);
    if (PlayerOpen(player, Tone().c_str()) != PLAYER_OK || PlayerPlay(player) != PLAYER_OK) {
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    while (!done->load() && SecondsSince(start) < 30) {
        std::this_thread::sleep_for(milliseconds(5));
    }
    return done->load();
}

// Every row: no thread was asked for from a device thread.
class ThreadStart : public ::testing::Test {
  protected:
    void TearDown() override
    {
        EXPECT_EQ(g_startsOnDeviceThreads.load(), 0) << "a device thread started a thread";
    }
};

TEST_F(ThreadStart, PlayWithoutAReaderAnswersAnErrorAndPlaysOnceItCan)
{
    ScopedPlayer player;
    Recorder& events = NewRecorder();
    events.Attach(player);
    ASSERT_EQ(PlayerOpen(player, Tone().c_str()), PLAYER_OK);
    {
        NoThreads none;
        EXPECT_EQ(PlayerPlay(player), PLAYER_ERR_STATE);
        EXPECT_EQ(StateOf(player), PLAYER_STATE_OPENED) << "nothing plays, and the state says so";
    }
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK) << "the next Play starts the reader";
    EXPECT_TRUE(events.WaitForEos(1, seconds(30)));
    EXPECT_EQ(StateOf(player), PLAYER_STATE_STOPPED);
    EXPECT_EQ(PlayerClose(player), PLAYER_OK);
}

TEST_F(ThreadStart, TheEndIsToldWithoutANotifierThread)
{
    ScopedPlayer player;
    Recorder& events = NewRecorder();
    events.Attach(player);
    ASSERT_EQ(PlayerOpen(player, Tone().c_str()), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    {
        NoThreads none;
        EXPECT_TRUE(events.WaitForEos(1, seconds(30))) << "the end must be told";
        EXPECT_EQ(StateOf(player), PLAYER_STATE_STOPPED);
    }
    EXPECT_EQ(PlayerClose(player), PLAYER_OK);
    PlaysToItsEnd(player);
}

TEST_F(ThreadStart, CloseFromThePlayTimeCallbackLetsTheDeviceGo)
{
    ScopedPlayer player;
    Recorder& events = NewRecorder();
    ASSERT_TRUE(FromTheFirstPlayTimeReport(player, events, &PlayerClose));
    EXPECT_EQ(StateOf(player), PLAYER_STATE_CLOSED);
    // Still without threads, an open on a host thread finds the device let
    // go (the service thread closed it, or the open makes the close that was
    // handed over itself); SDL cannot start its own device thread, so that
    // open fails, and it fails cleanly.
    ScopedPlayer other;
    EXPECT_EQ(PlayerOpen(other, Tone().c_str()), PLAYER_ERR_MEDIA);
    g_failThreadStarts = false;
    Recorder::Detach(player);
    PlaysToItsEnd(other);
    PlaysToItsEnd(player);
}

TEST_F(ThreadStart, DestroyFromThePlayTimeCallbackTearsDownOnTheServiceThread)
{
    Recorder& events = NewRecorder();
    ASSERT_TRUE(FromTheFirstPlayTimeReport(CreatePlayer(), events, &PlayerDestroyHandle));
    // The service thread runs already: the teardown needs no new thread.
    EXPECT_TRUE(events.WaitForState(PLAYER_STATE_CLOSED, seconds(30)))
        << "torn down while no thread can be had";
    g_failThreadStarts = false;
    ScopedPlayer other;
    PlaysToItsEnd(other);
}

TEST_F(ThreadStart, CloseAndDestroyFromThePlayTimeCallbackLetTheDeviceGo)
{
    Recorder& events = NewRecorder();
    ASSERT_TRUE(FromTheFirstPlayTimeReport(CreatePlayer(), events, [](PlayerHandle handle) {
        const int closed = PlayerClose(handle);
        return closed == PLAYER_OK ? PlayerDestroyHandle(handle) : closed;
    }));
    g_failThreadStarts = false;
    // The device is let go (and the unload at the end of this process waits
    // for the teardown).
    ScopedPlayer other;
    PlaysToItsEnd(other);
}

TEST_F(ThreadStart, AFirstOpenWithoutTheServiceThreadFailsAndTheNextOnePlays)
{
    ScopedPlayer player;
    {
        NoThreads none;
        EXPECT_EQ(PlayerOpen(player, Tone().c_str()), PLAYER_ERR_MEDIA);
        EXPECT_EQ(StateOf(player), PLAYER_STATE_CLOSED);
    }
    PlaysToItsEnd(player);
}

} // namespace
} // namespace velqo_test
