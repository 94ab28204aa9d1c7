// The audio device's thread only fills buffers: at the end of an HTTP stream
// whose server has stopped answering (the rewind that follows the end needs
// a new request), no call of the device callback takes longer than a few
// milliseconds. The library's objects are linked in, and SDL_OpenAudioDevice is
// wrapped (-Wl,--wrap) so that each call of the library's callback is timed.
#include <gtest/gtest.h>

#include <SDL2/SDL_audio.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>

#include "loopback_http_server.h"
#include "media.h"
#include "open_connections.h"
#include "player_events.h"
#include "run_conditions.h"
#include "scoped_player.h"
#include "velqo_player.h"

extern "C" SDL_AudioDeviceID __real_SDL_OpenAudioDevice(const char* device, int isCapture,
                                                        const SDL_AudioSpec* desired, SDL_AudioSpec* obtained,
                                                        int allowedChanges);

namespace {

SDL_AudioCallback g_libraryCallback = nullptr;
std::atomic<int64_t> g_longestCallUs{0};
std::atomic<int> g_calls{0};

void TimedCallback(void* userdata, Uint8* stream, int length)
{
    const auto start = std::chrono::steady_clock::now();
    g_libraryCallback(userdata, stream, length);
    const auto tookUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
            .count();
    int64_t longest = g_longestCallUs.load();
    while (tookUs > longest && !g_longestCallUs.compare_exchange_weak(longest, tookUs)) {
    }
    ++g_calls;
}

} // namespace

extern "C" SDL_AudioDeviceID __wrap_SDL_OpenAudioDevice(const char* device, int isCapture,
                                                        const SDL_AudioSpec* desired, SDL_AudioSpec* obtained,
                                                        int allowedChanges)
{
    g_libraryCallback = desired->callback;
    SDL_AudioSpec timed = *desired;
    timed.callback = &TimedCallback;
    return __real_SDL_OpenAudioDevice(device, isCapture, &timed, obtained, allowedChanges);
}

namespace velqo_test {
namespace {

// Generous for the 1 ms pause with nothing to play and for a sanitizer's
// slowdown; a callback that waited on the network would take the time-out.
const int64_t kLongestAllowedUs = kSanitized ? 50000 : 15000;

TEST(DeviceCallback, DoesNoSlowWorkAtTheEndOfAStreamWhoseServerStoppedAnswering)
{
    UseDummyAudio(); // real time, as a sound card calls it
    const std::string file = MakeMedia("short.wav", ToneInput(1.0, 44100), {"-c:a", "pcm_s16le"});
    ASSERT_FALSE(file.empty());
    const int openConnections = ConnectionsAnOpenTakes(file);
    ASSERT_GT(openConnections, 0);
    LoopbackHttpServer server(
        HttpServerMode::AnswerFirstConnections(HttpServerMode::ServeFile(file), openConnections));

    ScopedPlayer player;
    Recorder& events = NewRecorder();
    events.Attach(player);
    ASSERT_EQ(PlayerOpenWithTimeout(player, server.Url().c_str(), 20), PLAYER_OK);
    g_longestCallUs = 0;
    g_calls = 0;
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    ASSERT_TRUE(events.WaitForEos(1, std::chrono::seconds(10))) << "the end of the stream was not reported";
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // the device plays on, silent
    const int64_t longest = g_longestCallUs.load();
    std::printf("%d device calls, the longest took %.3f ms\n", g_calls.load(),
                static_cast<double>(longest) / 1000.0);
    EXPECT_GT(g_calls.load(), 40);
    EXPECT_LT(longest, kLongestAllowedUs);
}

} // namespace
} // namespace velqo_test
