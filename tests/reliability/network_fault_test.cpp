// Network faults against the loopback HTTP server, one CTest case per row.
// Nothing may hang: an open that cannot complete gives up at its time-out,
// and a stream that breaks mid-way either ends (end-of-stream callback) or
// keeps "playing" silently, and then Stop, Close and Destroy return promptly.
// What the player did is printed for each row.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>

#include "fixtures.h"
#include "loopback_http_server.h"
#include "must_return_within.h"
#include "player_events.h"
#include "player_state.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int kOpenTimeoutSeconds = 2;
constexpr double kPrompt = 3.0;                              // seconds for Stop, Close, Destroy
constexpr const char* kSource = "tone_s16_44100_stereo.wav"; // 6 s, about 1 MiB
constexpr uint64_t kFaultAfter = 400000;                     // about 2.3 s of its audio

enum class Kind {
    OpenGivesUp,      // PLAYER_ERR_MEDIA at the time-out, not long after
    OpenFails,        // PLAYER_ERR_MEDIA well before the time-out
    MidStream,        // opens, then the stream breaks; Stop and Close are prompt
    MidStreamDestroy, // the same, ended by PlayerDestroyHandle
};

struct Fault {
    const char* name;
    HttpServerMode (*mode)();
    Kind kind;
};
void PrintTo(const Fault& row, std::ostream* out)
{
    *out << row.name;
}

const Fault kFaults[] = {
    {"NeverAccepts", [] { return HttpServerMode::NeverAccept(); }, Kind::OpenGivesUp},
    {"AcceptsAndNeverAnswers", [] { return HttpServerMode::AcceptNeverAnswer(); }, Kind::OpenGivesUp},
    {"StallsRightAfterTheHeaders", [] { return HttpServerMode::StallAfterBytes(FixturePath(kSource), 0); },
     Kind::OpenGivesUp},
    {"AnswersNotFound", [] { return HttpServerMode::NotFound(); }, Kind::OpenFails},
    {"ResetsRightAfterTheHeaders", [] { return HttpServerMode::ResetAfterBytes(FixturePath(kSource), 0); },
     Kind::OpenFails},
    {"StallsMidStream", [] { return HttpServerMode::StallAfterBytes(FixturePath(kSource), kFaultAfter); },
     Kind::MidStream},
    {"StallsMidStreamThenDestroy",
     [] { return HttpServerMode::StallAfterBytes(FixturePath(kSource), kFaultAfter); },
     Kind::MidStreamDestroy},
    {"ResetsMidStream", [] { return HttpServerMode::ResetAfterBytes(FixturePath(kSource), kFaultAfter); },
     Kind::MidStream},
    {"ResetsMidStreamThenDestroy",
     [] { return HttpServerMode::ResetAfterBytes(FixturePath(kSource), kFaultAfter); },
     Kind::MidStreamDestroy},
    {"SendsLessThanItsContentLength",
     [] { return HttpServerMode::WrongContentLength(FixturePath(kSource), kFaultAfter); }, Kind::MidStream},
    {"SendsLessThanItsContentLengthUnseekable",
     [] {
         HttpServerMode mode = HttpServerMode::WrongContentLength(FixturePath(kSource), kFaultAfter);
         mode.honourRange = false;
         return mode;
     },
     Kind::MidStream},
};

class NetworkFault : public ::testing::TestWithParam<Fault> {
  protected:
    void SetUp() override
    {
        player = CreatePlayer();
        ASSERT_NE(player, nullptr);
        events.Attach(player);
    }
    void TearDown() override
    {
        if (player != nullptr) {
            MustReturnWithin(std::chrono::seconds(10), "PlayerDestroyHandle in tear-down",
                             [&] { PlayerDestroyHandle(player); });
        }
    }

    int PlayTime()
    {
        int ms = -1;
        PlayerGetPlayTime(player, &ms);
        return ms;
    }

    // Runs the call, bounded against a hang, and tells how long it took.
    double Timed(const char* what, int expected, int (*call)(PlayerHandle))
    {
        const auto start = steady_clock::now();
        int result = 0;
        MustReturnWithin(std::chrono::seconds(10), what, [&] { result = call(player); });
        EXPECT_EQ(result, expected) << what;
        const double took = SecondsSince(start);
        EXPECT_LT(took, kPrompt) << what << " must return promptly";
        return took;
    }

    // After playing: the end of stream came, or the player still says
    // PLAYING while its play time stands still (silence).
    std::string WaitForEndOrSilence()
    {
        const auto start = steady_clock::now();
        int lastTime = -1;
        int stillFor = 0;
        while (SecondsSince(start) < 20) {
            if (events.EosCount() > 0) {
                return "end of stream";
            }
            std::this_thread::sleep_for(milliseconds(100));
            const int now = PlayTime();
            stillFor = now == lastTime && StateOf(player) == PLAYER_STATE_PLAYING ? stillFor + 1 : 0;
            lastTime = now;
            if (stillFor >= 10) {
                return "silent, still PLAYING";
            }
        }
        return "neither";
    }

    PlayerHandle player = nullptr;
    Recorder& events = NewRecorder();
};

TEST_P(NetworkFault, NothingHangs)
{
    const Fault& fault = GetParam();
    LoopbackHttpServer server(fault.mode());
    const std::string url = server.Url("/tone.wav");

    if (fault.kind == Kind::OpenGivesUp || fault.kind == Kind::OpenFails) {
        const auto start = steady_clock::now();
        int result = 0;
        MustReturnWithin(std::chrono::seconds(30), "PlayerOpenWithTimeout",
                         [&] { result = PlayerOpenWithTimeout(player, url.c_str(), kOpenTimeoutSeconds); });
        const double took = SecondsSince(start);
        std::printf("[%s] open answered %d after %.2f s\n", fault.name, result, took);
        EXPECT_EQ(result, PLAYER_ERR_MEDIA);
        if (fault.kind == Kind::OpenGivesUp) {
            EXPECT_GE(took, kOpenTimeoutSeconds - 0.5) << "it waits for the time-out";
            EXPECT_LT(took, kOpenTimeoutSeconds + 4.0) << "and gives up soon after it";
        } else {
            EXPECT_LT(took, kOpenTimeoutSeconds - 0.5) << "a definite failure needs no time-out";
        }
        EXPECT_EQ(StateOf(player), PLAYER_STATE_CLOSED);
        EXPECT_TRUE(events.States().empty());
    } else {
        ASSERT_EQ(PlayerOpenWithTimeout(player, url.c_str(), 5), PLAYER_OK);
        PlayerSetPreloadBufferSize(player, 0); // read whatever arrives at once
        ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
        const std::string outcome = WaitForEndOrSilence();
        int playedTo = 0;
        for (int ms : events.PlayTimes()) {
            playedTo = std::max(playedTo, ms);
        }
        std::printf("[%s] after the fault: %s; played to %d ms, %zu packets read, state %d\n", fault.name,
                    outcome.c_str(), playedTo, events.ReadTimes().size(), StateOf(player));
        RecordProperty("outcome", outcome);
        EXPECT_NE(outcome, "neither") << "the player must end or go silent";
        EXPECT_GT(playedTo, 0) << "what arrived before the fault was played";

        if (fault.kind == Kind::MidStreamDestroy) {
            Timed("PlayerDestroyHandle", PLAYER_OK, PlayerDestroyHandle);
            player = nullptr;
        } else {
            const double stop = Timed("PlayerStop", PLAYER_OK, PlayerStop);
            EXPECT_EQ(StateOf(player), PLAYER_STATE_STOPPED);
            // Playing again reads from the start again; then close mid-way.
            EXPECT_EQ(PlayerPlay(player), PLAYER_OK);
            std::this_thread::sleep_for(milliseconds(300));
            const double close = Timed("PlayerClose", PLAYER_OK, PlayerClose);
            std::printf("[%s] Stop took %.2f s, Close %.2f s\n", fault.name, stop, close);
        }
    }

    // The server goes; the library is still usable.
    server.Stop();
    if (player == nullptr) {
        player = CreatePlayer();
    }
    EXPECT_EQ(PlayerOpen(player, FixturePath("mono_22050.flac").c_str()), PLAYER_OK);
    EXPECT_EQ(PlayerClose(player), PLAYER_OK);
}

INSTANTIATE_TEST_SUITE_P(Server, NetworkFault, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
} // namespace velqo_test
