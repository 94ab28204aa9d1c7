// Unloading the library leaves no thread of it behind (SDL's own threads
// stay with SDL, whose audio subsystem is left running), and the process then
// exits cleanly (exit handlers and, under ASan, LeakSanitizer included).
// Each row runs in a child process that loads the library with dlopen, sets
// a player going, unloads it with dlclose, counts its threads before and
// after, and exits normally; the parent checks the exit status within a
// bound.
//
// The executable must not link the library itself (it references none of
// its symbols), or dlclose would not unload it. It does link FFmpeg and SDL
// (it prints their versions), so that they stay loaded after the unload:
// what they keep for the process stays reachable, their frames stay
// symbolised, and a leak that LeakSanitizer reports at the child's exit is
// one that the unloaded library left behind.
#include <gtest/gtest.h>

#include <SDL2/SDL_version.h>
extern "C" {
#include <libavformat/avformat.h>
}

#include <dlfcn.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <thread>

#include "fixtures.h"
#include "player_events.h"
#include "process_footprint.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

struct Api {
    void* library = nullptr;
    int (*create)(PlayerHandle*) = nullptr;
    int (*destroy)(PlayerHandle) = nullptr;
    int (*open)(PlayerHandle, const char*) = nullptr;
    int (*play)(PlayerHandle) = nullptr;
    int (*getPlayTime)(PlayerHandle, int*) = nullptr;
    int (*setBuffering)(PlayerHandle, int) = nullptr;
    int (*setEos)(PlayerHandle, PlayerEosCallback, void*) = nullptr;
    int (*setPlayTime)(PlayerHandle, PlayerTimeCallback, void*) = nullptr;

    bool Load()
    {
        library = dlopen(VELQO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "dlopen: %s\n", dlerror());
            return false;
        }
        Find(create, "PlayerCreateHandle");
        Find(destroy, "PlayerDestroyHandle");
        Find(open, "PlayerOpen");
        Find(play, "PlayerPlay");
        Find(getPlayTime, "PlayerGetPlayTime");
        Find(setBuffering, "PlayerSetTimeBuffering");
        Find(setEos, "PlayerSetEosCallback");
        Find(setPlayTime, "PlayerSetPlayTimeCallback");
        return create && destroy && open && play && getPlayTime && setBuffering && setEos && setPlayTime;
    }
    template <typename Function> void Find(Function& function, const char* name)
    {
        function = reinterpret_cast<Function>(dlsym(library, name));
    }
};

Api g_api;
std::atomic<int> g_eosInCallback{0};
std::atomic<int> g_destroyResult{1};

// Lingers in the end-of-stream callback, so that the unload finds the
// notifier thread still running.
void PLAYER_CALL LingeringEos(PlayerHandle, void*)
{
    g_eosInCallback = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
}

// Destroys its own player from the device thread, then lingers, so that
// the unload comes while that thread is still in the callback, before the
// deferred teardown.
void PLAYER_CALL DestroyOnPlayTime(PlayerHandle handle, int, void*)
{
    int expected = 1;
    if (g_destroyResult.compare_exchange_strong(expected, 2)) {
        g_destroyResult = g_api.destroy(handle);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

// How long a row waits for its player to reach the moment it unloads in.
constexpr std::chrono::seconds kPlayerWait{10};

struct Row {
    const char* name;
    // Sets a player going on the loaded library; false on failure.
    bool (*start)();
};
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

const Row kRows[] = {
    {"WhilePlaying",
     [] {
         UseDummyAudio(); // paced: still playing at the unload
         PlayerHandle player = nullptr;
         return g_api.create(&player) == PLAYER_OK &&
                g_api.open(player, FixturePath("tone_s16_44100_stereo.wav").c_str()) == PLAYER_OK &&
                g_api.play(player) == PLAYER_OK &&
                WaitUntil(
                    [player] {
                        int ms = 0;
                        return g_api.getPlayTime(player, &ms) == PLAYER_OK && ms > 0;
                    },
                    kPlayerWait);
     }},
    {"WhileOpenedOnly",
     [] {
         PlayerHandle player = nullptr;
         return g_api.create(&player) == PLAYER_OK &&
                g_api.open(player, FixturePath("tone_48k.mp3").c_str()) == PLAYER_OK;
     }},
    {"WhileTheEndOfStreamCallbackRuns",
     [] {
         PlayerHandle player = nullptr;
         return g_api.create(&player) == PLAYER_OK && g_api.setBuffering(player, 0) == PLAYER_OK &&
                g_api.setEos(player, &LingeringEos, nullptr) == PLAYER_OK &&
                g_api.open(player, FixturePath("mono_22050.flac").c_str()) == PLAYER_OK &&
                g_api.play(player) == PLAYER_OK &&
                WaitUntil([] { return g_eosInCallback.load() == 1; }, kPlayerWait);
     }},
    {"RightAfterAPlayerDestroyedItselfFromItsPlayTimeCallback",
     [] {
         PlayerHandle player = nullptr;
         return g_api.create(&player) == PLAYER_OK &&
                g_api.setPlayTime(player, &DestroyOnPlayTime, nullptr) == PLAYER_OK &&
                g_api.open(player, FixturePath("tone_s16_44100_stereo.wav").c_str()) == PLAYER_OK &&
                g_api.play(player) == PLAYER_OK &&
                WaitUntil([] { return g_destroyResult.load() <= 0; }, kPlayerWait) &&
                g_destroyResult.load() == PLAYER_OK;
     }},
};

// The child's whole life: 0 when every check held.
int RunChild(const Row& row)
{
    // ThreadSanitizer's runtime starts a thread of its own in a forked child
    // at the first thread creation: let it do so before counting.
    std::thread([] {}).join();
    const int before = ThreadCountBesidesSdl();
    if (!g_api.Load()) {
        return 10;
    }
    if (!row.start()) {
        std::fprintf(stderr, "%s: the player did not start\n", row.name);
        return 11;
    }
    const int during = ThreadCount();
    if (dlclose(g_api.library) != 0) {
        std::fprintf(stderr, "dlclose: %s\n", dlerror());
        return 12;
    }
    if (dlopen(VELQO_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
        std::fprintf(stderr, "%s: the library is still loaded after dlclose\n", row.name);
        return 13;
    }
    // A thread that has been joined is gone at once; give one that is still
    // leaving the process (slower under ThreadSanitizer) a moment.
    int after = -1;
    WaitUntil(
        [&] {
            after = ThreadCountBesidesSdl();
            return after == before;
        },
        std::chrono::seconds(1));
    std::fprintf(stderr, "%s: %d threads before the load, %d while running, %d after the unload\n", row.name,
                 before, during, after);
    if (after != before) {
        for (const std::string& name : ThreadNames()) {
            std::fprintf(stderr, "  left: %s\n", name.c_str());
        }
    }
    return after == before ? 0 : 14;
}

class UnloadThreads : public ::testing::TestWithParam<Row> {
  protected:
    void SetUp() override
    {
        SDL_version sdl{};
        SDL_GetVersion(&sdl);
        std::printf("FFmpeg libavformat %u, SDL %d.%d.%d stay loaded\n", avformat_version(), sdl.major,
                    sdl.minor, sdl.patch);
    }
};

TEST_P(UnloadThreads, NoneLeftAndTheProcessExitsCleanly)
{
    std::fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // exit, not _exit: the exit handlers (and LeakSanitizer) run.
        std::exit(RunChild(GetParam()));
    }
    int status = 0;
    pid_t waited = 0;
    WaitUntil(
        [&] {
            waited = waitpid(child, &status, WNOHANG);
            return waited != 0;
        },
        std::chrono::seconds(30));
    if (waited == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child hung (unload or exit did not finish within 30 s)";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "the child died of signal "
                                   << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "10-13: setup failed, 14: threads left after the unload, other: a sanitizer report at exit";
}

INSTANTIATE_TEST_SUITE_P(Unload, UnloadThreads, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
} // namespace velqo_test
