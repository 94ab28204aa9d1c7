// bounded_calls_bench - how long Stop, Close and Destroy take while another
// thread is blocked in the player on an unresponsive loopback server, and
// how soon after the device has played the last sample the host hears of
// the end of the stream.
//
//   bounded_calls_bench SOURCE.wav [RUNS]
//
// SOURCE is a 44.1 kHz s16 stereo WAV of a few seconds. For each fault of the
// server (it stops answering new requests; its transfer stalls part-way; it
// resets part-way) and each place a call can be blocked (a seek, an open,
// the rewind at the end of the stream), every call is made RUNS times
// (default 20; a quarter as often at the end of the stream, which is played
// through first) and the longest time is printed. The end of the stream is
// timed on SDL's disk driver paced in real time: the capture file's growth
// tells when the last sample reached the device. Figures only; the goals
// (every call under 200 ms, the end within 250 ms) are printed beside them.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "disk_audio.h"
#include "loopback_http_server.h"
#include "velqo_player.h"

namespace {

using Clock = std::chrono::steady_clock;
using velqo_test::HttpServerMode;
using velqo_test::LoopbackHttpServer;

double SecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// What the callbacks of one player told, with a wait for a state.
struct Events {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> states;
    bool ended = false;
    Clock::time_point endedAt;

    static void PLAYER_CALL OnState(PlayerHandle, int state, void* self)
    {
        auto* events = static_cast<Events*>(self);
        std::lock_guard<std::mutex> hold(events->mutex);
        events->states.push_back(state);
        events->changed.notify_all();
    }
    static void PLAYER_CALL OnEnd(PlayerHandle, void* self)
    {
        auto* events = static_cast<Events*>(self);
        std::lock_guard<std::mutex> hold(events->mutex);
        events->ended = true;
        events->endedAt = Clock::now();
        events->changed.notify_all();
    }
    bool WaitForState(int state, int seconds)
    {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(seconds), [&] {
            return std::find(states.begin(), states.end(), state) != states.end();
        });
    }
    bool WaitForEnd(int seconds)
    {
        std::unique_lock<std::mutex> hold(mutex);
        return changed.wait_for(hold, std::chrono::seconds(seconds), [&] { return ended; });
    }
};

PlayerHandle NewPlayer(Events& events)
{
    PlayerHandle player = nullptr;
    PlayerCreateHandle(&player);
    PlayerSetStateCallback(player, &Events::OnState, &events);
    PlayerSetEosCallback(player, &Events::OnEnd, &events);
    PlayerSetTimeBuffering(player, 0);
    return player;
}

int ConnectionsAnOpenTakes(const std::string& file)
{
    LoopbackHttpServer server(HttpServerMode::ServeFile(file));
    Events events;
    PlayerHandle player = NewPlayer(events);
    PlayerOpen(player, server.Url().c_str());
    const int connections = server.ConnectionsAccepted();
    PlayerDestroyHandle(player);
    return connections;
}

enum class Fault { NoAnswer, Stall, Reset };
enum class Blocked { Seek, Open, Rewind };
const char* const kFaultNames[] = {"stops answering", "stalls part-way", "resets part-way"};
const char* const kBlockedNames[] = {"in a seek", "in an open", "in the end's rewind"};
const char* const kCallNames[] = {"Stop", "Close", "Destroy"};

// The server stops answering once the source is open (from the start for an
// open); its stall or reset meets the transfer that playback reads.
HttpServerMode ServerFor(Fault fault, Blocked blocked, const std::string& file, int openConnections)
{
    constexpr uint64_t kAfterProbing = 950000;
    const uint64_t at = blocked == Blocked::Open ? 20 : kAfterProbing;
    HttpServerMode mode = fault == Fault::Stall   ? HttpServerMode::StallAfterBytes(file, at)
                          : fault == Fault::Reset ? HttpServerMode::ResetAfterBytes(file, at)
                                                  : HttpServerMode::ServeFile(file);
    if (blocked == Blocked::Open) {
        return fault == Fault::Stall
                   ? mode
                   : HttpServerMode::AnswerFirstConnections(mode, fault == Fault::Reset ? 1 : 0);
    }
    mode.wholeConnections = openConnections - 1;
    return HttpServerMode::AnswerFirstConnections(mode, openConnections + (fault == Fault::Reset ? 1 : 0));
}

// One run: the call's duration in seconds, or a negative value when the
// scene could not be set up.
double TimeOneCall(Fault fault, Blocked blocked, int call, const std::string& file, int openConnections)
{
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    LoopbackHttpServer server(ServerFor(fault, blocked, file, openConnections));
    Events events;
    PlayerHandle player = NewPlayer(events);
    const int timeout = blocked == Blocked::Rewind ? 1 : 20;
    std::future<int> blockedCall;
    if (blocked == Blocked::Open) {
        blockedCall = std::async(
            std::launch::async, [&] { return PlayerOpenWithTimeout(player, server.Url().c_str(), timeout); });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    } else {
        if (PlayerOpenWithTimeout(player, server.Url().c_str(), timeout) != PLAYER_OK) {
            PlayerDestroyHandle(player);
            return -1;
        }
        PlayerPlay(player);
        if (blocked == Blocked::Seek) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            blockedCall = std::async(std::launch::async, [&] { return PlayerSeek(player, 4000); });
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        } else if (!events.WaitForState(PLAYER_STATE_STOPPED, 30)) {
            PlayerDestroyHandle(player);
            return -1;
        }
    }
    const auto start = Clock::now();
    if (call == 0) {
        PlayerStop(player);
    } else if (call == 1) {
        PlayerClose(player);
    } else {
        PlayerDestroyHandle(player);
    }
    const double took = SecondsSince(start);
    if (blockedCall.valid()) {
        blockedCall.wait();
    }
    if (call != 2) {
        PlayerDestroyHandle(player);
    }
    return took;
}

// Plays file to its end on the disk driver paced in real time and returns
// the seconds from the last sample reaching the device to the end-of-stream
// callback, or a negative value on failure.
double TimeToTheEnd(const std::string& file, const std::string& capture)
{
    velqo_test::UseDiskAudio(capture, 23); // about one device buffer per call, as a sound card
    Events events;
    PlayerHandle player = NewPlayer(events);
    PlayerSetVolume(player, 128);
    if (PlayerOpen(player, file.c_str()) != PLAYER_OK) {
        PlayerDestroyHandle(player);
        return -1;
    }
    // The capture's size over time, sampled every millisecond.
    std::vector<std::pair<Clock::time_point, long long>> growth;
    std::atomic<bool> watching{true};
    std::thread watcher([&] {
        while (watching) {
            struct stat info {};
            if (stat(capture.c_str(), &info) == 0) {
                growth.emplace_back(Clock::now(), static_cast<long long>(info.st_size));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    PlayerPlay(player);
    const bool ended = events.WaitForEnd(60);
    watching = false;
    watcher.join();
    PlayerDestroyHandle(player);
    if (!ended) {
        return -1;
    }
    const std::vector<int16_t> output = velqo_test::ReadPcmS16(capture);
    size_t last = output.size();
    while (last > 0 && output[last - 1] == 0) {
        --last;
    }
    const auto lastByte = static_cast<long long>(last * sizeof(int16_t));
    for (const auto& [when, size] : growth) {
        if (size >= lastByte) {
            return std::chrono::duration<double>(events.endedAt - when).count();
        }
    }
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s SOURCE.wav [RUNS]\n", argv[0]);
        return 2;
    }
    const std::string file = argv[1];
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 20;
    const int openConnections = ConnectionsAnOpenTakes(file);
    if (openConnections <= 0) {
        std::fprintf(stderr, "%s: %s does not open over HTTP\n", argv[0], file.c_str());
        return 1;
    }
    std::printf("Longest of %d runs, in ms (goal: under 200)\n", runs);
    std::printf("%-18s %-20s %8s %8s %8s\n", "server", "other call blocked", "Stop", "Close", "Destroy");
    for (Fault fault : {Fault::NoAnswer, Fault::Stall, Fault::Reset}) {
        for (Blocked blocked : {Blocked::Seek, Blocked::Open, Blocked::Rewind}) {
            std::printf("%-18s %-20s", kFaultNames[static_cast<int>(fault)],
                        kBlockedNames[static_cast<int>(blocked)]);
            for (int call = 0; call < 3; ++call) {
                // A run at the end plays the source through first: fewer of those.
                const int times = blocked == Blocked::Rewind ? std::max(1, runs / 4) : runs;
                double longest = 0;
                for (int run = 0; run < times; ++run) {
                    longest = std::max(longest, TimeOneCall(fault, blocked, call, file, openConnections));
                }
                std::printf(" %8.1f", longest * 1000.0);
            }
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    const std::string capture = "/tmp/velqo-bounded-calls-bench-" + std::to_string(getpid()) + ".pcm";
    double longestEnd = 0;
    for (int run = 0; run < std::min(runs, 5); ++run) {
        longestEnd = std::max(longestEnd, TimeToTheEnd(file, capture));
    }
    std::remove(capture.c_str());
    std::printf("From the last sample at the device to the end-of-stream callback: %.1f ms at most "
                "(goal: under 250)\n",
                longestEnd * 1000.0);
    return 0;
}
