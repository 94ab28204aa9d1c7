/*
 * Exercises the player library through its exported C functions alone: handle numbering, refusal
 * of handles that are not registered, the state of a new player, volume limits, null out-pointers,
 * error sentences and the state callback. A test usually gets its player from Create, calls
 * exports on it and compares return codes. Where a refused call must write nothing, the out
 * variable starts at an unlikely value and is compared again afterwards. The tests share the
 * library's registry, and two of them expect literal handle values, so they depend on no handle
 * having been created in it before.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "velqo_player.h"

// C linkage keeps the name unmangled, so the linker can match it to a definition compiled as C.
extern "C" int CallFromC(void);

namespace {

// Checks with EXPECT because gtest's ASSERT macros return without a value and so need a void
// function. After a failure the caller still gets a handle value, null if the call wrote nothing.
// The player is not destroyed here; a test that needs it gone calls PlayerDestroyHandle.
PlayerHandle Create()
{
    PlayerHandle handle = nullptr;
    EXPECT_EQ(PlayerCreateHandle(&handle), PLAYER_OK);
    return handle;
}

PlayerHandle AsHandle(uintptr_t value)
{
    return reinterpret_cast<PlayerHandle>(value);
}

TEST(Api, HeaderCompilesAsC)
{
    EXPECT_EQ(CallFromC(), PLAYER_ERR_HANDLE);
}

// The registry's counter starts at 0 and is raised before use, so the first two handles are 1 and
// 2. An earlier creation in the same registry would shift both.
TEST(Api, FirstHandlesAreOneThenTwo)
{
    EXPECT_EQ(Create(), AsHandle(1));
    EXPECT_EQ(Create(), AsHandle(2));
}

// The refused call must not even use up a counter value: had it taken 1, the following Create
// would return 2.
TEST(Api, CreateWithNullOutPointerCreatesNothing)
{
    EXPECT_EQ(PlayerCreateHandle(nullptr), PLAYER_ERR_STATE);
    EXPECT_EQ(Create(), AsHandle(1));
}

// Every export that takes a handle, with out-parameters pointing at a
// sentinel that must survive a refused call.
std::vector<std::pair<std::string, std::function<int(PlayerHandle, int*)>>> HandleTakingExports()
{
    // The lambdas give exports with different parameters one signature, so a single loop can call
    // them all. Those that leave the int* unnamed cannot touch the sentinel; for them only the
    // return code tells anything. GetLastError receives the same pointer twice, so a write through
    // either parameter shows.
    return {
        {"DestroyHandle", [](PlayerHandle h, int*) { return PlayerDestroyHandle(h); }},
        {"Open", [](PlayerHandle h, int*) { return PlayerOpen(h, "x.wav"); }},
        {"OpenWithTimeout", [](PlayerHandle h, int*) { return PlayerOpenWithTimeout(h, "x.wav", 1); }},
        {"Close", [](PlayerHandle h, int*) { return PlayerClose(h); }},
        {"Play", [](PlayerHandle h, int*) { return PlayerPlay(h); }},
        {"Stop", [](PlayerHandle h, int*) { return PlayerStop(h); }},
        {"Pause", [](PlayerHandle h, int*) { return PlayerPause(h); }},
        {"Seek", [](PlayerHandle h, int*) { return PlayerSeek(h, 1000); }},
        {"SetVolume", [](PlayerHandle h, int*) { return PlayerSetVolume(h, 10); }},
        {"GetVolume", [](PlayerHandle h, int* out) { return PlayerGetVolume(h, out); }},
        {"GetPlayTime", [](PlayerHandle h, int* out) { return PlayerGetPlayTime(h, out); }},
        {"GetTotalTime", [](PlayerHandle h, int* out) { return PlayerGetTotalTime(h, out); }},
        {"GetState", [](PlayerHandle h, int* out) { return PlayerGetState(h, out); }},
        {"SetPreloadBufferSize", [](PlayerHandle h, int*) { return PlayerSetPreloadBufferSize(h, 1); }},
        {"SetTimeBuffering", [](PlayerHandle h, int*) { return PlayerSetTimeBuffering(h, 1); }},
        {"SetPlayTimeCallback",
         [](PlayerHandle h, int*) { return PlayerSetPlayTimeCallback(h, nullptr, nullptr); }},
        {"SetReadTimeCallback",
         [](PlayerHandle h, int*) { return PlayerSetReadTimeCallback(h, nullptr, nullptr); }},
        {"SetEosCallback", [](PlayerHandle h, int*) { return PlayerSetEosCallback(h, nullptr, nullptr); }},
        {"SetStateCallback",
         [](PlayerHandle h, int*) { return PlayerSetStateCallback(h, nullptr, nullptr); }},
        {"GetLastError", [](PlayerHandle h, int* out) { return PlayerGetLastError(h, out, out); }},
        {"GetTag", [](PlayerHandle h, int*) { return PlayerGetTag(h, "title", nullptr, 0); }},
        {"SetMetadataCallback",
         [](PlayerHandle h, int*) { return PlayerSetMetadataCallback(h, nullptr, nullptr); }},
        {"SetBufferingCallback",
         [](PlayerHandle h, int*) { return PlayerSetBufferingCallback(h, nullptr, nullptr); }},
        {"GetBufferedTime", [](PlayerHandle h, int* out) { return PlayerGetBufferedTime(h, out); }},
        {"SetStartMute", [](PlayerHandle h, int*) { return PlayerSetStartMute(h, 0); }},
        {"GetHeardTime", [](PlayerHandle h, int* out) { return PlayerGetHeardTime(h, out); }},
        {"QueueNext", [](PlayerHandle h, int*) { return PlayerQueueNext(h, "next.wav"); }},
        {"SetNextSourceCallback",
         [](PlayerHandle h, int*) { return PlayerSetNextSourceCallback(h, nullptr, nullptr); }},
    };
}

TEST(Api, UnregisteredHandlesAnswerMinusSixEverywhere)
{
    PlayerHandle destroyed = Create();
    ASSERT_EQ(PlayerDestroyHandle(destroyed), PLAYER_OK);
    // Created after the destroy on purpose: the counter moves on instead of reusing the freed
    // number, so with 1 destroyed this one is 2 and the old value stays unregistered.
    PlayerHandle live = Create();
    const PlayerHandle unregistered[] = {nullptr, AsHandle(12345), destroyed};
    const auto exports = HandleTakingExports();
    // Pins the size of the table, so an entry added or dropped has to be matched here.
    ASSERT_EQ(exports.size(), 28u);
    for (PlayerHandle handle : unregistered) {
        for (const auto& [name, call] : exports) {
            int out = 4242;
            EXPECT_EQ(call(handle, &out), PLAYER_ERR_HANDLE) << name << " on " << handle;
            EXPECT_EQ(out, 4242) << name;
        }
    }
    int state = -1;
    EXPECT_EQ(PlayerGetState(live, &state), PLAYER_OK) << "the live player is untouched";
}

TEST(Api, FreshPlayerDefaults)
{
    PlayerHandle player = Create();
    int value = 777;
    EXPECT_EQ(PlayerGetState(player, &value), PLAYER_OK);
    EXPECT_EQ(value, PLAYER_STATE_CLOSED);
    EXPECT_EQ(PlayerGetVolume(player, &value), PLAYER_OK);
    EXPECT_EQ(value, 64);
    // Set again because GetVolume has just stored 64; the three refused getters below must leave
    // 777 in place.
    value = 777;
    EXPECT_EQ(PlayerGetPlayTime(player, &value), PLAYER_ERR_STATE);
    EXPECT_EQ(PlayerGetTotalTime(player, &value), PLAYER_ERR_STATE);
    EXPECT_EQ(PlayerGetHeardTime(player, &value), PLAYER_ERR_STATE);
    EXPECT_EQ(value, 777);
    // The braced list compiles only because the three functions have exactly the same type.
    for (auto refused : {PlayerPlay, PlayerStop, PlayerPause}) {
        EXPECT_EQ(refused(player), PLAYER_ERR_STATE);
    }
    EXPECT_EQ(PlayerSeek(player, 0), PLAYER_ERR_STATE);
    EXPECT_EQ(PlayerClose(player), PLAYER_OK) << "closing a closed player is fine";
}

// Out-of-range volumes are accepted and brought into 0 to 128, not refused: -5 reads back as 0 and
// 129 as 128. Starting from -1, which is no valid result, exposes a getter that reports success
// without writing.
TEST(Api, VolumeIsClamped)
{
    PlayerHandle player = Create();
    const std::pair<int, int> cases[] = {{-5, 0},    {0, 0},           {100, 100},    {128, 128},
                                         {129, 128}, {INT32_MAX, 128}, {INT32_MIN, 0}};
    for (const auto& [set, expected] : cases) {
        int volume = -1;
        EXPECT_EQ(PlayerSetVolume(player, set), PLAYER_OK);
        EXPECT_EQ(PlayerGetVolume(player, &volume), PLAYER_OK);
        EXPECT_EQ(volume, expected) << set;
    }
}

// Any value is taken in every state; what it does to the mute is in
// tests/audio/start_mute_test.cpp.
TEST(Api, StartMuteIsTakenInEveryValue)
{
    PlayerHandle player = Create();
    for (int steps : {INT32_MIN, -1, 0, 1, 30, 31, INT32_MAX}) {
        EXPECT_EQ(PlayerSetStartMute(player, steps), PLAYER_OK) << steps;
    }
}

TEST(Api, NullOutPointersAreRefused)
{
    PlayerHandle player = Create();
    EXPECT_EQ(PlayerGetVolume(player, nullptr), PLAYER_ERR_STATE);
    EXPECT_EQ(PlayerGetState(player, nullptr), PLAYER_ERR_STATE);
    EXPECT_EQ(PlayerGetPlayTime(player, nullptr), PLAYER_ERR_STATE);
    EXPECT_EQ(PlayerGetTotalTime(player, nullptr), PLAYER_ERR_STATE);
    EXPECT_EQ(PlayerGetHeardTime(player, nullptr), PLAYER_ERR_STATE);
    EXPECT_EQ(PlayerGetVolume(nullptr, nullptr), PLAYER_ERR_HANDLE) << "the handle is tested first";
    EXPECT_EQ(PlayerGetBufferedTime(player, nullptr), PLAYER_ERR_STATE);
    // One variable serves as the reason in the first call and as the detail in the second, so a
    // write of either half before both pointers are checked would change it.
    int reason = 4242;
    EXPECT_EQ(PlayerGetLastError(player, &reason, nullptr), PLAYER_ERR_STATE);
    EXPECT_EQ(PlayerGetLastError(player, nullptr, &reason), PLAYER_ERR_STATE);
    EXPECT_EQ(reason, 4242) << "nothing is written when either pointer is null";
}

TEST(Api, AFreshPlayerHasNoFailure)
{
    PlayerHandle player = Create();
    // Both start at a value other than the expected one, so the call has to write the two of them,
    // zeros included.
    int reason = 4242;
    int detail = 4242;
    EXPECT_EQ(PlayerGetLastError(player, &reason, &detail), PLAYER_OK);
    EXPECT_EQ(reason, PLAYER_REASON_NONE);
    EXPECT_EQ(detail, 0);
}

// Each reason has a sentence of its own; what is no reason has one too, and
// never null.
TEST(Api, EveryReasonHasItsOwnSentence)
{
    std::vector<std::string> sentences;
    // Relies on the reason codes running without gaps from NONE to OTHER.
    for (int reason = PLAYER_REASON_NONE; reason <= PLAYER_REASON_OTHER; ++reason) {
        const char* text = PlayerErrorText(reason);
        // Has to stop the test on null, since building a std::string from a null pointer is
        // undefined.
        ASSERT_NE(text, nullptr) << reason;
        EXPECT_GT(std::string(text).size(), 8u) << reason;
        EXPECT_EQ(std::string(text).back(), '.') << reason;
        for (const std::string& earlier : sentences) {
            // Compares the characters, not the addresses, because one side is a std::string.
            EXPECT_NE(earlier, text) << reason;
        }
        sentences.push_back(text);
    }
    for (int unknown : {-1, PLAYER_REASON_OTHER + 1, 1 << 30}) {
        ASSERT_NE(PlayerErrorText(unknown), nullptr);
        EXPECT_STREQ(PlayerErrorText(unknown), "Unknown reason.");
    }
    // Here both sides are const char*, so EXPECT_EQ compares addresses: two calls must return the
    // same pointer.
    EXPECT_EQ(PlayerErrorText(PLAYER_REASON_NONE), PlayerErrorText(PLAYER_REASON_NONE)) << "a static string";
}

// Appends each reported state to the std::vector<int> whose address was registered as userData;
// any other pointer there would break the cast.
void PLAYER_CALL CountStates(PlayerHandle, int state, void* userData)
{
    static_cast<std::vector<int>*>(userData)->push_back(state);
}

TEST(Api, PauseOfAClosedPlayerIsRefusedSilently)
{
    PlayerHandle player = Create();
    std::vector<int> states;
    // Registered before the pause, so a notification sent during the refused call would land in
    // the list.
    ASSERT_EQ(PlayerSetStateCallback(player, CountStates, &states), PLAYER_OK);
    EXPECT_EQ(PlayerPause(player), PLAYER_ERR_STATE);
    EXPECT_TRUE(states.empty());
}

// The first destroy erases the registry's entry, so the second look-up finds nothing and reports a
// bad handle instead of releasing the player twice.
TEST(Api, SecondDestroyAnswersMinusSix)
{
    PlayerHandle player = Create();
    EXPECT_EQ(PlayerDestroyHandle(player), PLAYER_OK);
    EXPECT_EQ(PlayerDestroyHandle(player), PLAYER_ERR_HANDLE);
}

} // namespace
