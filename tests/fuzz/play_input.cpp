/*
 * Runs one source per call through a single process-wide player and aborts as soon as a result or
 * a duration falls outside what is accepted. The end-of-stream callback raises a counter under a
 * mutex and wakes the caller, which compares it with the value it read before playing. Calls share
 * that player and counter, so they have to run one after another, and each source that opened is
 * closed before the next.
 */
#include "play_input.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "player_events.h"
#include "velqo_player.h"

namespace velqo_fuzz {
namespace {

std::mutex g_mutex;
std::condition_variable g_ended;
// Only ever grows, so nothing has to be reset between sources.
int g_eosCount = 0;

void PLAYER_CALL OnEos(PlayerHandle, void*)
{
    std::lock_guard<std::mutex> hold(g_mutex);
    ++g_eosCount;
    g_ended.notify_all();
}

// Aborts, which the fuzzer records as a crash with its input, when a
// promise of the interface is broken; value is the result or the seconds.
void Require(bool condition, const char* what, int value)
{
    if (!condition) {
        std::fprintf(stderr, "velqo: %s: %d\n", what, value);
        std::abort();
    }
}

PlayerHandle Player()
{
    // The initialiser runs on the first call only; later calls get the same handle.
    static PlayerHandle player = [] {
        PlayerHandle made = nullptr;
        const int created = PlayerCreateHandle(&made);
        Require(created == PLAYER_OK, "PlayerCreateHandle answered", created);
        PlayerSetTimeBuffering(made, 0);
        PlayerSetEosCallback(made, &OnEos, nullptr);
        return made;
    }();
    return player;
}

} // namespace

int PlaySource(const std::string& source, unsigned seekHint, int waitMs, int openTimeoutSeconds)
{
    PlayerHandle player = Player();
    // A local source opens or fails at once; the time-out only bounds a
    // pathological one.
    const auto opening = std::chrono::steady_clock::now();
    const int opened = PlayerOpenWithTimeout(player, source.c_str(), openTimeoutSeconds);
    const double openTook = velqo_test::SecondsSince(opening);
    Require(opened == PLAYER_OK || opened == PLAYER_ERR_MEDIA, "PlayerOpen answered", opened);
    // Nothing may hold the open much past its time-out.
    Require(openTook < openTimeoutSeconds + 5.0, "PlayerOpen ran past its time-out, seconds",
            static_cast<int>(openTook));
    // A refusal is a normal outcome for fuzzed input, but it must leave the player closed, as no
    // PlayerClose follows.
    if (opened != PLAYER_OK) {
        int state = -1;
        PlayerGetState(player, &state);
        Require(state == PLAYER_STATE_CLOSED, "PlayerGetState after a refused open gave", state);
        return opened;
    }
    int total = 0;
    int result = PlayerGetTotalTime(player, &total);
    Require(result == PLAYER_OK, "PlayerGetTotalTime answered", result);
    // Hint 0 plays straight away; hint 1 seeks first, to 4500 if the total is 9000, or to 1 if the
    // total is 0.
    if (seekHint % 3 == 1) {
        result = PlayerSeek(player, total > 0 ? total / 2 : static_cast<int>(seekHint % 5000));
        Require(result == PLAYER_OK || result == PLAYER_ERR_MEDIA, "PlayerSeek answered", result);
    }
    // Read before PlayerPlay, because a very short stream may end before the wait begins: a count
    // going from 4 to 5 by then satisfies the wait at once.
    int eosBefore = 0;
    {
        std::lock_guard<std::mutex> hold(g_mutex);
        eosBefore = g_eosCount;
    }
    result = PlayerPlay(player);
    Require(result == PLAYER_OK, "PlayerPlay answered", result);
    {
        std::unique_lock<std::mutex> hold(g_mutex);
        // Running out of time is no failure, so the result is ignored and PlayerClose cuts the
        // playback short.
        g_ended.wait_for(hold, std::chrono::milliseconds(waitMs), [&] { return g_eosCount > eosBefore; });
    }
    const auto closing = std::chrono::steady_clock::now();
    result = PlayerClose(player);
    Require(result == PLAYER_OK, "PlayerClose answered", result);
    const double took = velqo_test::SecondsSince(closing);
    Require(took < 10.0, "PlayerClose did not return promptly, seconds", static_cast<int>(took));
    return opened;
}

} // namespace velqo_fuzz
