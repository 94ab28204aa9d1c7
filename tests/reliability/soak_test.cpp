// Soak: many short open / play-to-the-end / close cycles on the disk driver,
// unpaced. Resident memory, open descriptors and threads are taken after
// cycle 10 and after the last one and must stay put; under the sanitizers
// the bytes the allocator has handed out are compared as well (and
// LeakSanitizer checks the rest at exit).
//
// VELQO_SOAK_CYCLES sets the number of cycles (default 500, 150 under a
// sanitizer).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdio>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "disk_audio.h"
#include "media.h"
#include "player_events.h"
#include "process_footprint.h"
#include "run_conditions.h"
#include "velqo_player.h"

// The sanitizer runtimes (ASan, TSan) count the bytes their allocator has
// handed out and not had back; without one the symbol is absent.
extern "C" __attribute__((weak)) size_t __sanitizer_get_current_allocated_bytes();

namespace velqo_test {
namespace {

// What the process holds at one moment.
struct Footprint {
    long residentBytes;
    long allocatedBytes; // -1 without a sanitizer allocator
    int fds;
    int threads;
};

Footprint Measure()
{
    Footprint footprint{ResidentBytes(), -1, OpenFdCount(), ThreadCount()};
    if (&__sanitizer_get_current_allocated_bytes != nullptr) {
        footprint.allocatedBytes = static_cast<long>(__sanitizer_get_current_allocated_bytes());
    }
    return footprint;
}

void Print(const char* when, const Footprint& f)
{
    std::printf("%-14s RSS %7.2f MiB, %3d fds, %2d threads", when,
                static_cast<double>(f.residentBytes) / 1048576.0, f.fds, f.threads);
    if (f.allocatedBytes >= 0) {
        std::printf(", %ld bytes allocated", f.allocatedBytes);
    }
    std::printf("\n");
    std::fflush(stdout);
}

// Counts end-of-stream callbacks; holds no growing state of its own.
struct EosCounter {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    // False when no end of stream has come for 30 s before the target.
    bool WaitFor(int target)
    {
        std::unique_lock<std::mutex> hold(mutex);
        while (count < target) {
            const int seen = count;
            if (!changed.wait_for(hold, std::chrono::seconds(30), [&] { return count != seen; })) {
                return false;
            }
        }
        return true;
    }
};

void PLAYER_CALL CountEos(PlayerHandle, void* counter)
{
    auto* eos = static_cast<EosCounter*>(counter);
    std::lock_guard<std::mutex> hold(eos->mutex);
    ++eos->count;
    eos->changed.notify_all();
}

// The playlist mode: the end-of-stream callback closes the player and,
// until stopAt sources have ended, opens and plays the next one itself, on
// the end-of-stream thread. Static: a late callback must find it.
struct Playlist {
    EosCounter eos;
    const std::vector<std::string>* sources = nullptr;
    std::atomic<int> stopAt{0};
    std::atomic<int> failures{0};
};
Playlist g_playlist;

void PLAYER_CALL PlayNext(PlayerHandle handle, void*)
{
    int done = 0;
    {
        std::lock_guard<std::mutex> hold(g_playlist.eos.mutex);
        done = ++g_playlist.eos.count;
    }
    if (PlayerClose(handle) != PLAYER_OK) {
        ++g_playlist.failures;
    }
    if (done < g_playlist.stopAt.load()) {
        const std::string& next =
            (*g_playlist.sources)[static_cast<size_t>(done) % g_playlist.sources->size()];
        if (PlayerOpen(handle, next.c_str()) != PLAYER_OK || PlayerPlay(handle) != PLAYER_OK) {
            ++g_playlist.failures;
        }
    }
    std::lock_guard<std::mutex> hold(g_playlist.eos.mutex);
    g_playlist.eos.changed.notify_all();
}

enum class Mode { ReusedPlayer, PlayerPerCycle, NextSourceFromTheEndOfStreamCallback };
void PrintTo(Mode mode, std::ostream* out)
{
    *out << static_cast<int>(mode);
}

class Soak : public ::testing::TestWithParam<Mode> {
  protected:
    void SetUp() override
    {
        UseDiskAudio("/dev/null");
        // Short sources in three formats: PCM as is, MP3 resampled, FLAC
        // mono upmixed.
        sources = {MakeMedia("short.wav", ToneInput(0.15, 44100), {"-c:a", "pcm_s16le"}),
                   MakeMedia("short.mp3", ToneInput(0.2, 48000), {"-c:a", "libmp3lame"}),
                   MakeMedia("short.flac", LavfiInput("aevalsrc=0.5*sin(2*PI*440*t):s=22050:d=0.15"),
                             {"-c:a", "flac"})};
        for (const std::string& source : sources) {
            ASSERT_FALSE(source.empty());
        }
        cycles = static_cast<int>(EnvInt("VELQO_SOAK_CYCLES", kSanitized ? 150 : 500));
        ASSERT_GT(cycles, 10);
    }

    const std::string& Source(int cycle) const
    {
        return sources[static_cast<size_t>(cycle) % sources.size()];
    }

    // One cycle on an existing player: open, play to the end, close.
    void Cycle(PlayerHandle player, EosCounter& eos, int cycle)
    {
        ASSERT_EQ(PlayerOpen(player, Source(cycle).c_str()), PLAYER_OK) << "cycle " << cycle;
        ASSERT_EQ(PlayerPlay(player), PLAYER_OK) << "cycle " << cycle;
        ASSERT_TRUE(eos.WaitFor(cycle + 1)) << "no end of stream in cycle " << cycle;
        ASSERT_EQ(PlayerClose(player), PLAYER_OK) << "cycle " << cycle;
    }

    static bool WaitClosed(PlayerHandle player)
    {
        return WaitUntil(
            [player] {
                int state = -1;
                return PlayerGetState(player, &state) == PLAYER_OK && state == PLAYER_STATE_CLOSED;
            },
            std::chrono::seconds(10));
    }

    std::vector<std::string> sources;
    int cycles = 0;
};

TEST_P(Soak, FootprintStaysPut)
{
    const Mode mode = GetParam();
    std::printf("%d cycles\n", cycles);
    Footprint early{};
    const auto start = std::chrono::steady_clock::now();

    if (mode == Mode::NextSourceFromTheEndOfStreamCallback) {
        // Ten sources through the callback, a measurement with the player
        // closed, then the rest likewise.
        g_playlist.sources = &sources;
        PlayerHandle player = nullptr;
        ASSERT_EQ(PlayerCreateHandle(&player), PLAYER_OK);
        PlayerSetEosCallback(player, &PlayNext, nullptr);
        for (const int stopAt : {10, cycles}) {
            g_playlist.stopAt = stopAt;
            ASSERT_EQ(PlayerOpen(player, Source(g_playlist.eos.count).c_str()), PLAYER_OK);
            ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
            ASSERT_TRUE(g_playlist.eos.WaitFor(stopAt)) << "the playlist stopped at " << g_playlist.eos.count;
            ASSERT_TRUE(WaitClosed(player)) << "the last callback closes the player";
            if (stopAt == 10) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                early = Measure();
            }
        }
        EXPECT_EQ(g_playlist.failures.load(), 0);
        ASSERT_EQ(PlayerDestroyHandle(player), PLAYER_OK);
    } else {
        EosCounter eos;
        PlayerHandle player = nullptr;
        for (int cycle = 0; cycle < cycles; ++cycle) {
            if (player == nullptr) {
                ASSERT_EQ(PlayerCreateHandle(&player), PLAYER_OK);
                PlayerSetEosCallback(player, &CountEos, &eos);
            }
            Cycle(player, eos, cycle);
            if (mode == Mode::PlayerPerCycle) {
                ASSERT_EQ(PlayerDestroyHandle(player), PLAYER_OK);
                player = nullptr;
            }
            if (cycle == 9) {
                early = Measure();
            }
        }
        if (player != nullptr) {
            ASSERT_EQ(PlayerDestroyHandle(player), PLAYER_OK);
        }
    }

    // The end-of-stream threads have returned by now, but may not have been
    // reaped: give them a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const Footprint late = Measure();
    const double seconds = SecondsSince(start);
    Print("after cycle 10", early);
    Print("after the last", late);
    std::printf("%.1f s, %.1f ms per cycle\n", seconds, 1000.0 * seconds / cycles);

    EXPECT_NEAR(late.fds, early.fds, 2) << "descriptors leak";
    EXPECT_NEAR(late.threads, early.threads, 2) << "threads leak";
    if (!kSanitized) {
        // The sanitizers keep freed memory in quarantine, so RSS says nothing there.
        EXPECT_LT(late.residentBytes - early.residentBytes, 8L << 20) << "resident memory grows";
    }
    if (early.allocatedBytes >= 0) {
        // Exact: what is still handed out must not grow with the cycles.
        const long growth = late.allocatedBytes - early.allocatedBytes;
        EXPECT_LT(growth, 16L * (cycles - 10) + 4096)
            << "live heap grows by about " << growth / (cycles - 10) << " bytes per cycle";
    }
}

INSTANTIATE_TEST_SUITE_P(Cycles, Soak,
                         ::testing::Values(Mode::ReusedPlayer, Mode::PlayerPerCycle,
                                           Mode::NextSourceFromTheEndOfStreamCallback),
                         [](const ::testing::TestParamInfo<Mode>& row) {
                             switch (row.param) {
                             case Mode::ReusedPlayer:
                                 return std::string("ReusedPlayer");
                             case Mode::PlayerPerCycle:
                                 return std::string("PlayerPerCycle");
                             default:
                                 return std::string("NextSourceFromTheEndOfStreamCallback");
                             }
                         });

} // namespace
} // namespace velqo_test
