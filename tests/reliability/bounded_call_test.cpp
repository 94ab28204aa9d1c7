// Stop, Close and Destroy return promptly whatever the network does, also
// while another thread is blocked in the player: in a Seek, in an Open, or
// in the rewind at the end of the stream, on a loopback server that has
// stopped answering new requests. The blocked call gives up, and the library
// plays a local file afterwards. One CTest case per row.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <ostream>
#include <string>
#include <thread>

#include "disk_audio.h"
#include "fixtures.h"
#include "loopback_http_server.h"
#include "media.h"
#include "open_connections.h"
#include "player_events.h"
#include "run_conditions.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// A prompt call returns within this; sanitizers slow every thread down.
const double kPromptSeconds = kSanitized ? 2.0 : 0.5;
// The blocked call gives up soon after the prompt one returned.
const double kGivesUpSeconds = kSanitized ? 4.0 : 1.0;
constexpr const char* kSource = "tone_s16_44100_stereo.wav"; // 6 s, about 1 MiB
constexpr uint64_t kFaultAfterProbing = 950000;              // about 5.4 s in

enum class Fault {
    NeverAnswersNewRequests, // the first connection is served whole
    StallsMidBody,           // the first connection goes silent part-way
    Resets,                  // the first connection is reset part-way
};
enum class Blocked { Seek, Open, EndOfStreamRewind };
enum class Call { Stop, Close, Destroy };

struct Row {
    Fault fault;
    Blocked blocked;
    Call call;
};

const char* Name(Fault fault)
{
    switch (fault) {
    case Fault::NeverAnswersNewRequests:
        return "NeverAnswersNewRequests";
    case Fault::StallsMidBody:
        return "StallsMidBody";
    case Fault::Resets:
        return "Resets";
    }
    return "";
}
const char* Name(Blocked blocked)
{
    switch (blocked) {
    case Blocked::Seek:
        return "InSeek";
    case Blocked::Open:
        return "InOpen";
    case Blocked::EndOfStreamRewind:
        return "InEndOfStreamRewind";
    }
    return "";
}
const char* Name(Call call)
{
    switch (call) {
    case Call::Stop:
        return "Stop";
    case Call::Close:
        return "Close";
    case Call::Destroy:
        return "Destroy";
    }
    return "";
}
void PrintTo(const Row& row, std::ostream* out)
{
    *out << Name(row.call) << Name(row.blocked) << "On" << Name(row.fault);
}

// A 1 s tone in the output format.
std::string ShortWav()
{
    const std::string path = MakeMedia("short.wav", ToneInput(1.0, 44100), {"-c:a", "pcm_s16le"});
    EXPECT_FALSE(path.empty());
    return path;
}

// The server for a row: it stops answering new connections once the source
// is open, so that a seek or a rewind, which needs a new request, blocks.
// Until then it serves the open whole; the stall or reset, if any, then meets
// the transfer that playback reads, part-way. For the open rows the very
// first connection meets the fault (or no answer), so that the open blocks.
HttpServerMode ServerFor(const Row& row, const std::string& file, uint64_t faultAt)
{
    HttpServerMode mode = HttpServerMode::ServeFile(file);
    if (row.fault == Fault::StallsMidBody) {
        mode = HttpServerMode::StallAfterBytes(file, faultAt);
    } else if (row.fault == Fault::Resets) {
        mode = HttpServerMode::ResetAfterBytes(file, faultAt);
    }
    if (row.blocked == Blocked::Open) {
        // A stalled open waits on its first connection; a reset one on the
        // connections it makes again.
        return row.fault == Fault::StallsMidBody
                   ? mode
                   : HttpServerMode::AnswerFirstConnections(mode, row.fault == Fault::Resets ? 1 : 0);
    }
    const int openConnections = ConnectionsAnOpenTakes(file);
    mode.wholeConnections = openConnections - 1; // the last one carries the audio
    // A reset throws away what the client had not read yet, so it may come
    // while the open still probes, or later; the transfer resumes once,
    // whole, on one more connection, and whether a seek then finds that one
    // or none depends on when the reset came.
    return HttpServerMode::AnswerFirstConnections(mode,
                                                  openConnections + (row.fault == Fault::Resets ? 1 : 0));
}

int MakeCall(Call call, PlayerHandle player)
{
    switch (call) {
    case Call::Stop:
        return PlayerStop(player);
    case Call::Close:
        return PlayerClose(player);
    case Call::Destroy:
        return PlayerDestroyHandle(player);
    }
    return PLAYER_ERR_STATE;
}

// The library is still usable: a local file plays to its end.
void ExpectLocalFilePlays(PlayerHandle player)
{
    UseDiskAudio("/dev/null");
    Recorder& events = NewRecorder();
    events.Attach(player);
    ASSERT_EQ(PlayerOpen(player, ShortWav().c_str()), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    EXPECT_TRUE(events.WaitForEos(1, std::chrono::seconds(20))) << "the local file did not play to its end";
    EXPECT_EQ(PlayerClose(player), PLAYER_OK);
}

class BoundedCallTest : public ::testing::TestWithParam<Row> {};

TEST_P(BoundedCallTest, ReturnsPromptlyAndTheBlockedCallGivesUp)
{
    const Row row = GetParam();
    UseDummyAudio(); // real time, so the source still plays when the fault bites
    const bool atTheEnd = row.blocked == Blocked::EndOfStreamRewind;
    // Probing reads the first seconds of the source, so a fault meant for
    // playback comes after them; the reader, reading ahead, meets it at once,
    // and for the end-of-stream rows the broken transfer ends the stream.
    LoopbackHttpServer server(
        ServerFor(row, FixturePath(kSource), row.blocked == Blocked::Open ? 20 : kFaultAfterProbing));

    PlayerHandle player = CreatePlayer();
    ASSERT_NE(player, nullptr);
    Recorder& events = NewRecorder();
    events.Attach(player);
    // The time-out bounds how long the reconnecting of a broken transfer
    // goes on before the stream ends; the blocked calls must not wait it out.
    const int timeoutSeconds = atTheEnd ? 1 : 20;
    ASSERT_EQ(PlayerSetTimeBuffering(player, 0), PLAYER_OK);

    std::future<int> blockedCall;
    if (row.blocked == Blocked::Open) {
        blockedCall = std::async(std::launch::async, [&] {
            return PlayerOpenWithTimeout(player, server.Url().c_str(), timeoutSeconds);
        });
    } else {
        ASSERT_EQ(PlayerOpenWithTimeout(player, server.Url().c_str(), timeoutSeconds), PLAYER_OK);
        ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
        if (row.blocked == Blocked::Seek) {
            std::this_thread::sleep_for(milliseconds(300));
            blockedCall = std::async(std::launch::async, [&] { return PlayerSeek(player, 4000); });
        }
    }
    if (atTheEnd) {
        // The stream ends (whole, or cut short); the rewind that follows
        // needs a new request that is never answered.
        ASSERT_TRUE(events.WaitForState(PLAYER_STATE_STOPPED, std::chrono::seconds(30)))
            << "the stream never ended";
    } else {
        std::this_thread::sleep_for(milliseconds(300));
        if (row.fault != Fault::Resets || row.blocked == Blocked::Open) {
            ASSERT_EQ(blockedCall.wait_for(milliseconds(0)), std::future_status::timeout)
                << "the call to block returned at once";
        }
    }

    const auto start = steady_clock::now();
    const int result = MakeCall(row.call, player);
    const double took = SecondsSince(start);
    std::printf("%s took %.3f s\n", Name(row.call), took);
    EXPECT_LT(took, kPromptSeconds);
    EXPECT_TRUE(result == PLAYER_OK || result == PLAYER_ERR_MEDIA || result == PLAYER_ERR_STATE) << result;

    if (blockedCall.valid()) {
        ASSERT_EQ(blockedCall.wait_for(std::chrono::duration<double>(kGivesUpSeconds)),
                  std::future_status::ready)
            << "the blocked call did not give up";
        const int blockedResult = blockedCall.get();
        if (row.fault == Fault::Resets && row.blocked == Blocked::Seek) {
            EXPECT_TRUE(blockedResult == PLAYER_ERR_MEDIA || blockedResult == PLAYER_OK) << blockedResult;
        } else {
            EXPECT_EQ(blockedResult, PLAYER_ERR_MEDIA);
        }
    }
    if (atTheEnd) {
        // Told of the end once, and soon, although the rewind cannot be made.
        EXPECT_TRUE(events.WaitForEos(1, std::chrono::seconds(2)));
        EXPECT_EQ(events.EosCount(), 1);
    }
    if (row.call == Call::Destroy) {
        int state = 0;
        EXPECT_EQ(PlayerGetState(player, &state), PLAYER_ERR_HANDLE);
        player = CreatePlayer();
    } else {
        EXPECT_EQ(PlayerClose(player), PLAYER_OK);
    }
    ExpectLocalFilePlays(player);
    PlayerDestroyHandle(player);
}

std::vector<Row> AllRows()
{
    std::vector<Row> rows;
    for (Fault fault : {Fault::NeverAnswersNewRequests, Fault::StallsMidBody, Fault::Resets}) {
        for (Blocked blocked : {Blocked::Seek, Blocked::Open, Blocked::EndOfStreamRewind}) {
            for (Call call : {Call::Stop, Call::Close, Call::Destroy}) {
                rows.push_back({fault, blocked, call});
            }
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Faults, BoundedCallTest, ::testing::ValuesIn(AllRows()),
                         [](const ::testing::TestParamInfo<Row>& param) {
                             return std::string(Name(param.param.call)) + Name(param.param.blocked) + "On" +
                                    Name(param.param.fault);
                         });

} // namespace
} // namespace velqo_test
