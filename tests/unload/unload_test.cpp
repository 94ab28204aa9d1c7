// Unloading the library tears down every player still registered.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <mutex>
#include <string>
#include <vector>

#include <SDL2/SDL_version.h>
extern "C" {
#include <libavformat/avformat.h>
}

#include "fixtures.h"
#include "player_events.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

std::mutex g_mutex;
std::vector<std::pair<uintptr_t, int>> g_states;

void PLAYER_CALL OnState(PlayerHandle handle, int state, void*)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    g_states.emplace_back(reinterpret_cast<uintptr_t>(handle), state);
}

template <typename Function> Function Find(void* library, const char* name)
{
    return reinterpret_cast<Function>(dlsym(library, name));
}

TEST(Unload, DlcloseReleasesEveryPlayer)
{
    // FFmpeg and SDL stay loaded after the unload (this program uses them).
    SDL_version sdl;
    SDL_GetVersion(&sdl);
    ASSERT_GT(avformat_version(), 0u);
    void* library = dlopen(VELQO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto create = Find<int (*)(PlayerHandle*)>(library, "PlayerCreateHandle");
    auto setState =
        Find<int (*)(PlayerHandle, PlayerStateCallback, void*)>(library, "PlayerSetStateCallback");
    auto open = Find<int (*)(PlayerHandle, const char*)>(library, "PlayerOpen");
    auto play = Find<int (*)(PlayerHandle)>(library, "PlayerPlay");
    auto setBuffering = Find<int (*)(PlayerHandle, int)>(library, "PlayerSetTimeBuffering");
    ASSERT_TRUE(create && setState && open && play && setBuffering);

    PlayerHandle players[3] = {};
    for (auto& player : players) {
        ASSERT_EQ(create(&player), PLAYER_OK);
        ASSERT_EQ(setState(player, &OnState, nullptr), PLAYER_OK);
    }
    // Player 2 plays (paced, so it still plays at the unload), player 3 is
    // only opened... which the single device forbids, so it stays closed.
    UseDummyAudio();
    ASSERT_EQ(setBuffering(players[1], 0), PLAYER_OK);
    ASSERT_EQ(open(players[1], FixturePath("tone_s16_44100_stereo.wav").c_str()), PLAYER_OK);
    ASSERT_EQ(play(players[1]), PLAYER_OK);
    {
        std::lock_guard<std::mutex> hold(g_mutex);
        g_states.clear();
    }
    ASSERT_EQ(dlclose(library), 0);
    std::lock_guard<std::mutex> hold(g_mutex);
    EXPECT_EQ(g_states,
              (std::vector<std::pair<uintptr_t, int>>{{2, PLAYER_STATE_STOPPED}, {2, PLAYER_STATE_CLOSED}}));
}

} // namespace
} // namespace velqo_test
