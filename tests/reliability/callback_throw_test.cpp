// A C++ host whose callbacks throw. Each row makes some of the four callbacks
// throw every time they are called; the library must contain it: every call
// answers what it did (PlayerPlay PLAYER_OK, the player playing), playback
// goes on to its end, the end of stream is told, and the player opens, plays,
// closes and is destroyed again. One CTest case per row.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>

#include "fixtures.h"
#include "player_state.h"
#include "scoped_player.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

enum Throwing : unsigned {
    kState = 1,
    kPlayTime = 2,
    kReadTime = 4,
    kEos = 8,
    kAll = kState | kPlayTime | kReadTime | kEos,
};

struct Calls {
    unsigned throwing = 0;
    std::atomic<int> states{0};
    std::atomic<int> playTimes{0};
    std::atomic<int> readTimes{0};
    std::atomic<int> ends{0};

    void Counted(std::atomic<int>& count, Throwing kind)
    {
        ++count;
        if ((throwing & kind) != 0) {
            throw std::runtime_error("a host callback that throws");
        }
    }
};

void PLAYER_CALL OnState(PlayerHandle, int, void* calls)
{
    static_cast<Calls*>(calls)->Counted(static_cast<Calls*>(calls)->states, kState);
}
void PLAYER_CALL OnPlayTime(PlayerHandle, int, void* calls)
{
    static_cast<Calls*>(calls)->Counted(static_cast<Calls*>(calls)->playTimes, kPlayTime);
}
void PLAYER_CALL OnReadTime(PlayerHandle, int, void* calls)
{
    static_cast<Calls*>(calls)->Counted(static_cast<Calls*>(calls)->readTimes, kReadTime);
}
void PLAYER_CALL OnEos(PlayerHandle, void* calls)
{
    static_cast<Calls*>(calls)->Counted(static_cast<Calls*>(calls)->ends, kEos);
}

bool WaitForEnds(const Calls& calls, int count)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (calls.ends.load() < count) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

struct Row {
    const char* name;
    unsigned throwing;
};
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

const Row kRows[] = {
    {"StateCallback", kState}, {"PlayTimeCallback", kPlayTime}, {"ReadTimeCallback", kReadTime},
    {"EosCallback", kEos},     {"EveryCallback", kAll},
};

class CallbackThrow : public ::testing::TestWithParam<Row> {};

TEST_P(CallbackThrow, IsContainedAndThePlayerGoesOn)
{
    static Calls calls; // outlives a notifier that may still be on its way
    calls.throwing = GetParam().throwing;
    for (std::atomic<int>* count : {&calls.states, &calls.playTimes, &calls.readTimes, &calls.ends}) {
        *count = 0;
    }
    const std::string file = FixturePath("tone_s16_44100_stereo.wav");
    PlayerHandle player = CreatePlayer();
    ASSERT_NE(player, nullptr);
    PlayerSetStateCallback(player, &OnState, &calls);
    PlayerSetPlayTimeCallback(player, &OnPlayTime, &calls);
    PlayerSetReadTimeCallback(player, &OnReadTime, &calls);
    PlayerSetEosCallback(player, &OnEos, &calls);

    for (int round = 1; round <= 2; ++round) {
        ASSERT_EQ(PlayerOpen(player, file.c_str()), PLAYER_OK);
        EXPECT_EQ(StateOf(player), PLAYER_STATE_OPENED);
        ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
        EXPECT_EQ(StateOf(player), PLAYER_STATE_PLAYING);
        ASSERT_TRUE(WaitForEnds(calls, round)) << "the end of the stream must be told";
        EXPECT_EQ(StateOf(player), PLAYER_STATE_STOPPED);
        EXPECT_GT(calls.playTimes.load(), 10 * round) << "play-time reports go on after a throw";
        EXPECT_GT(calls.readTimes.load(), 10 * round) << "read-time reports go on after a throw";
        EXPECT_EQ(PlayerClose(player), PLAYER_OK);
        EXPECT_EQ(StateOf(player), PLAYER_STATE_CLOSED);
    }
    // OPENED, PLAYING, STOPPED, CLOSED in each round.
    EXPECT_EQ(calls.states.load(), 8);
    EXPECT_EQ(PlayerOpen(player, file.c_str()), PLAYER_OK);
    EXPECT_EQ(PlayerPlay(player), PLAYER_OK);
    EXPECT_EQ(PlayerDestroyHandle(player), PLAYER_OK) << "STOPPED and CLOSED reported while tearing down";
    EXPECT_EQ(calls.states.load(), 12);
}

INSTANTIATE_TEST_SUITE_P(Throwing, CallbackThrow, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
} // namespace velqo_test
