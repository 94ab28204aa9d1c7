// Real servers, not only the project's own loopback server: Debian's nginx
// on 127.0.0.1, killed by its PID mid-file and started again on the same
// port after an outage, and icecast2 mounts fed by ffmpeg. One CTest case
// per row of one table: form x fault.
// Each row plays through the library on SDL's disk driver and compares what
// was heard, sample for sample, with the ffmpeg command's decoding of the
// same file (the start mute apart); it counts the ends of stream, the
// requests the server logged in any one second, and how long every call
// took.
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "disk_audio.h"
#include "media.h"
#include "must_return_within.h"
#include "network/network_harness.h"
#include "network/real_servers.h"
#include "player_events.h"
#include "scratch.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

using Clock = std::chrono::steady_clock;

// The header's bound for a call that ends or pauses playback.
constexpr double kCallBoundSeconds = 0.2;
constexpr double kMediaSeconds = 8.0;
// How long the server takes to send the whole file: the outage comes while
// the player is still reading it.
constexpr double kTransferSeconds = 4.0;
constexpr int kOutageAfterPlayMs = 1000;

enum class Expect {
    Whole,              // heard whole, sample for sample; one end, at the end
    WholeAcrossAResume, // the same, but for what the resume's mute consumed
    Ends,               // heard from its start up to the break, then one end once the
                        // time-out has passed without a packet
};

struct Row {
    const char* name;
    const char* file;
    FfmpegArgs encoding;
    int outageMs; // 0: no outage
    Expect expect;
    int openTimeoutSeconds = 20;
    int tolerance = 0;
    // Not 0: the server sends each response's first this many bytes at once,
    // then one byte a second (a trickle, no outage).
    int trickleAfterBytes = 0;
    // The outage comes while the player is paused; it plays again once the
    // server is back.
    bool duringPause = false;
};
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

const FfmpegArgs kMp3 = {"-c:a", "libmp3lame", "-b:a", "128k"};
const FfmpegArgs kFlac = {"-c:a", "flac"};
const FfmpegArgs kWav = {"-c:a", "pcm_s16le"};
const FfmpegArgs kVorbis = {"-c:a", "libvorbis", "-q:a", "10"};
const FfmpegArgs kM4a = {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"};

std::vector<Row> Rows()
{
    std::vector<Row> rows;
    const struct {
        const char* form;
        const char* file;
        FfmpegArgs encoding;
        int tolerance;
    } forms[] = {{"Mp3", "media.mp3", kMp3, 1},
                 {"Flac", "media.flac", kFlac, 0},
                 {"Wav", "media.wav", kWav, 0},
                 {"Vorbis", "media.ogg", kVorbis, 1},
                 {"M4a", "media.m4a", kM4a, 1}};
    static std::vector<std::string> names;
    names.reserve(64);
    for (const auto& form : forms) {
        for (const int outage : {0, 500, 2000, 5000, 10000}) {
            names.push_back(std::string(form.form) +
                            (outage == 0 ? "Whole" : "DownFor" + std::to_string(outage) + "ms"));
            rows.push_back(
                {names.back().c_str(), form.file, form.encoding, outage, Expect::Whole, 20, form.tolerance});
        }
        names.push_back(std::string(form.form) + "DownLongerThanTheTimeOut");
        rows.push_back(
            {names.back().c_str(), form.file, form.encoding, 9000, Expect::Ends, 4, form.tolerance});
    }
    // A trickle after the first MiB of the WAV's 1.4: broken off after an
    // I/O time-out without a packet and asked for anew, which gives the rest.
    rows.push_back({"WavTrickles", "media.wav", kWav, 0, Expect::Whole, 5, 0, 1024 * 1024});
    rows.push_back(
        {"FlacRestartedDuringAPause", "media.flac", kFlac, 2000, Expect::WholeAcrossAResume, 20, 0, 0, true});
    rows.push_back(
        {"Mp3RestartedDuringAPause", "media.mp3", kMp3, 2000, Expect::WholeAcrossAResume, 20, 1, 0, true});
    return rows;
}

// What follows the first run of what was heard (up to a resume), compared
// with the reference from where that run stopped: the resume's mute may
// have consumed up to kMaxMutedFrames of it. The reference has no silent
// frame, so its frames are its audible ones.
Heard HeardAfterTheFirstRun(const std::vector<int16_t>& output, const std::vector<int16_t>& reference,
                            const Heard& first, int tolerance)
{
    size_t audible = 0;
    size_t frame = 0;
    for (; frame < output.size() / 2 && audible < first.runFrames; ++frame) {
        audible += output[2 * frame] != 0 || output[2 * frame + 1] != 0 ? 1 : 0;
    }
    const size_t referenceFrame = std::min(first.startFrame + first.runFrames, reference.size() / 2);
    const std::vector<int16_t> rest(output.begin() + static_cast<long>(2 * frame), output.end());
    const std::vector<int16_t> referenceRest(reference.begin() + static_cast<long>(2 * referenceFrame),
                                             reference.end());
    return CompareHeard(rest, referenceRest, tolerance, kMaxMutedFrames);
}

// Every test here needs Debian's nginx; without it the test is skipped.
template <typename Base> class WithNginx : public Base {
  protected:
    void SetUp() override
    {
        if (!NginxServer::Available()) {
            GTEST_SKIP() << "nginx is not installed (scripts/setup installs nginx-light)";
        }
    }
};

class RealServer : public WithNginx<::testing::TestWithParam<Row>> {};

using RealServerHls = WithNginx<::testing::Test>;
using RealServerSlow = WithNginx<::testing::Test>;
using RealServerTimeOut = WithNginx<::testing::Test>;

TEST_P(RealServer, NginxKilledAndStartedAgain)
{
    const Row& row = GetParam();
    const std::string media =
        MakeMedia("www/" + std::string(row.file), PositionSignalInput(kMediaSeconds), row.encoding);
    ASSERT_FALSE(media.empty());
    const std::vector<int16_t> reference = FfmpegReferencePcm(media);
    ASSERT_FALSE(reference.empty());
    std::FILE* sized = std::fopen(media.c_str(), "rb");
    ASSERT_NE(sized, nullptr);
    std::fseek(sized, 0, SEEK_END);
    const long bytes = std::ftell(sized);
    std::fclose(sized);

    // The rest of the file after the first bytes takes kTransferSeconds.
    const long limited = std::max<long>(bytes - NginxServer::kUnlimitedBytes, bytes * 3 / 4);
    NginxServer server(
        ScratchPath("www"),
        row.trickleAfterBytes > 0 ? 1 : static_cast<int>(static_cast<double>(limited) / kTransferSeconds),
        row.trickleAfterBytes > 0 ? row.trickleAfterBytes : NginxServer::kUnlimitedBytes);
    ASSERT_TRUE(server.Start());

    const std::string capture = NewCaptureFile();
    UseDiskAudio(capture, 0);
    PlayerHandle player = CreatePlayer();
    ASSERT_NE(player, nullptr);
    Recorder& events = NewRecorder();
    events.Attach(player);
    PlayerSetVolume(player, 128);

    int opened = -1;
    MustReturnWithin(std::chrono::seconds(row.openTimeoutSeconds + 10), "PlayerOpenWithTimeout", [&] {
        opened = PlayerOpenWithTimeout(player, server.Url(row.file).c_str(), row.openTimeoutSeconds);
    });
    ASSERT_EQ(opened, PLAYER_OK);

    const auto timed = [](const char* what, const std::function<int()>& call) {
        const auto start = Clock::now();
        int result = -1;
        MustReturnWithin(std::chrono::seconds(30), what, [&] { result = call(); });
        EXPECT_LE(SecondsSince(start), kCallBoundSeconds) << what;
        return result;
    };
    const auto played = Clock::now();
    EXPECT_EQ(timed("PlayerPlay", [&] { return PlayerPlay(player); }), PLAYER_OK);
    Clock::time_point fault{};
    Clock::time_point endTime{};
    if (row.outageMs > 0) {
        std::this_thread::sleep_until(played + std::chrono::milliseconds(kOutageAfterPlayMs));
        if (row.duringPause) {
            // Paused once a second has been heard, so that what comes before
            // the pause is a stretch of its own.
            const auto heardASecond = [&] {
                const std::vector<int> times = events.Values(PlayerEvent::Kind::PlayTime);
                return std::any_of(times.begin(), times.end(), [](int time) { return time >= 1000; });
            };
            EXPECT_TRUE(WaitUntil(heardASecond, std::chrono::seconds(10)));
            EXPECT_EQ(timed("PlayerPause", [&] { return PlayerPause(player); }), PLAYER_OK);
        }
        server.Kill();
        fault = Clock::now();
        WaitUntil([&] { return events.EosCount() > 0; }, std::chrono::milliseconds(row.outageMs));
        endTime = Clock::now();
        ASSERT_TRUE(server.Start());
        if (row.duringPause) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            EXPECT_EQ(timed("PlayerPlay", [&] { return PlayerPlay(player); }), PLAYER_OK);
        }
    }
    const bool ended = events.WaitForEos(1, std::chrono::seconds(60));
    if (row.outageMs == 0 || endTime - fault >= std::chrono::milliseconds(row.outageMs)) {
        endTime = Clock::now(); // the end came after the outage
    }
    timed("PlayerClose", [&] { return PlayerClose(player); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // a second end would come by now
    EXPECT_EQ(events.EosCount(), 1) << "one end of stream";
    timed("PlayerDestroyHandle", [&] { return PlayerDestroyHandle(player); });

    const std::vector<int16_t> output = ReadPcmS16(capture);
    std::remove(capture.c_str());
    const Heard heard = CompareHeard(output, reference, row.tolerance, kMaxMutedFrames);
    EXPECT_TRUE(heard.found) << "the start of what was heard is in the reference";
    if (row.expect == Expect::WholeAcrossAResume && !heard.Whole()) {
        const Heard resumed = HeardAfterTheFirstRun(output, reference, heard, row.tolerance);
        EXPECT_TRUE(resumed.Whole()) << "before the pause, heard from " << heard.startFrame << " for "
                                     << heard.runFrames << " of " << heard.audibleFrames
                                     << " audible; after the resume, from " << resumed.startFrame << " for "
                                     << resumed.runFrames << " of " << resumed.audibleFrames << " audible";
        EXPECT_TRUE(ended);
        return;
    }
    EXPECT_EQ(heard.runFrames, heard.audibleFrames)
        << "heard as ffmpeg decodes it up to frame " << heard.runFrames << " of " << heard.audibleFrames
        << " audible (reference: " << heard.referenceFrames << ", start " << heard.startFrame << ")";
    EXPECT_TRUE(ended);
    if (row.expect == Expect::Whole) {
        EXPECT_TRUE(heard.Whole()) << "heard " << heard.startFrame + heard.runFrames << " of "
                                   << heard.referenceFrames << " frames";
    } else {
        // Ends once the time-out has passed without a packet: after the
        // outage began, before the server came back.
        const double afterFault = std::chrono::duration<double>(endTime - fault).count();
        EXPECT_GE(afterFault, row.openTimeoutSeconds - 1.0);
        EXPECT_LT(afterFault, row.outageMs / 1000.0);
        EXPECT_LT(heard.startFrame + heard.runFrames, heard.referenceFrames);
    }
    const std::vector<double> requests = server.RequestTimes();
    EXPECT_LE(MostRequestsInOneSecond(requests), 4) << requests.size() << " requests logged";
}

// nginx down when the open starts, or killed while the open reads, and
// started again within the open time-out: the open either waits for it and
// the file is heard whole, sample for sample, with one end; or it fails
// with a reason. Never an open answered OK and then an end with nothing
// heard.
struct DownAtOpenRow {
    const char* name;
    const char* file;
    FfmpegArgs encoding;
    int killAfterMs; // after the open started; -1: before it
    int downMs;
    int tolerance;
    int timeoutSeconds = 20;
};
void PrintTo(const DownAtOpenRow& row, std::ostream* out)
{
    *out << row.name;
}

class RealServerDownAtOpen : public WithNginx<::testing::TestWithParam<DownAtOpenRow>> {};

TEST_P(RealServerDownAtOpen, OpenWaitsForTheServerOrFails)
{
    const DownAtOpenRow& row = GetParam();
    const std::string media =
        MakeMedia("down/" + std::string(row.file), PositionSignalInput(kMediaSeconds), row.encoding);
    ASSERT_FALSE(media.empty());
    std::FILE* sized = std::fopen(media.c_str(), "rb");
    ASSERT_NE(sized, nullptr);
    std::fseek(sized, 0, SEEK_END);
    const long bytes = std::ftell(sized);
    std::fclose(sized);
    // Slow enough that the open is still reading when the server goes.
    NginxServer server(ScratchPath("down"), static_cast<int>(static_cast<double>(bytes) / kTransferSeconds),
                       0);
    ASSERT_TRUE(server.Start());
    if (row.killAfterMs < 0) {
        server.Kill();
    }
    const std::string capture = NewCaptureFile();
    UseDiskAudio(capture, 0);
    PlayerHandle player = CreatePlayer();
    ASSERT_NE(player, nullptr);
    Recorder& events = NewRecorder();
    events.Attach(player);
    PlayerSetVolume(player, 128);
    const int timeoutSeconds = row.timeoutSeconds;
    // The open runs on a thread of its own; this one takes the server down
    // and starts it again (a server lives only as long as the thread that
    // started it).
    const auto opening = Clock::now();
    int opened = -1;
    double openSeconds = 0;
    std::thread opener([&] {
        MustReturnWithin(std::chrono::seconds(timeoutSeconds + 10), "PlayerOpenWithTimeout", [&] {
            opened = PlayerOpenWithTimeout(player, server.Url(row.file).c_str(), timeoutSeconds);
        });
        openSeconds = SecondsSince(opening);
    });
    if (row.killAfterMs >= 0) {
        std::this_thread::sleep_until(opening + std::chrono::milliseconds(row.killAfterMs));
        server.Kill();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(row.downMs));
    EXPECT_TRUE(server.Start());
    opener.join();
    int reason = -1;
    int detail = 0;
    EXPECT_EQ(PlayerGetLastError(player, &reason, &detail), PLAYER_OK);
    std::printf("%s: the open answered %d after %.2f s (reason %d, detail %d)\n", row.name, opened,
                openSeconds, reason, detail);
    EXPECT_LE(openSeconds, timeoutSeconds + 1.0) << "the open keeps to its time-out";
    if (opened != PLAYER_OK) {
        EXPECT_NE(reason, PLAYER_REASON_NONE) << "a failed open says why";
        EXPECT_FALSE(row.downMs < timeoutSeconds * 1000 - 3000 && row.killAfterMs >= 0)
            << "a server back well within the time-out is waited for";
        PlayerDestroyHandle(player);
        return;
    }
    const auto played = Clock::now();
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    EXPECT_TRUE(events.WaitForEos(1, std::chrono::seconds(30)));
    EXPECT_EQ(PlayerGetLastError(player, &reason, &detail), PLAYER_OK);
    std::printf("%s: ended %.2f s after Play (reason %d, detail %d)\n", row.name, SecondsSince(played),
                reason, detail);
    EXPECT_EQ(reason, PLAYER_REASON_NONE) << "played to its end";
    PlayerClose(player);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(events.EosCount(), 1) << "one end of stream";
    PlayerDestroyHandle(player);
    const std::vector<int16_t> output = ReadPcmS16(capture);
    std::remove(capture.c_str());
    const Heard heard = CompareHeard(output, FfmpegReferencePcm(media), row.tolerance, kMaxMutedFrames);
    EXPECT_TRUE(heard.Whole()) << "heard from " << heard.startFrame << " for " << heard.runFrames << " of "
                               << heard.referenceFrames << " frames";
    const std::vector<double> requests = server.RequestTimes();
    EXPECT_LE(MostRequestsInOneSecond(requests), 4) << requests.size() << " requests logged";
}

INSTANTIATE_TEST_SUITE_P(
    Forms, RealServerDownAtOpen,
    ::testing::Values(DownAtOpenRow{"FlacDownBeforeBackAfter2s", "media.flac", kFlac, -1, 2000, 0},
                      DownAtOpenRow{"FlacKilledAt100msBackAfter2s", "media.flac", kFlac, 100, 2000, 0},
                      DownAtOpenRow{"FlacKilledAt300msBackAfter5s", "media.flac", kFlac, 300, 5000, 0},
                      DownAtOpenRow{"Mp3KilledAt100msBackAfter2s", "media.mp3", kMp3, 100, 2000, 1},
                      DownAtOpenRow{"Mp3KilledAt300msBackAfter5s", "media.mp3", kMp3, 300, 5000, 1},
                      DownAtOpenRow{"Mp3KilledAt300msDownLongerThanTheTimeOut", "media.mp3", kMp3, 300, 9000,
                                    1, 6},
                      DownAtOpenRow{"WavKilledAt100msBackAfter2s", "media.wav", kWav, 100, 2000, 0}),
    [](const ::testing::TestParamInfo<DownAtOpenRow>& row) { return std::string(row.param.name); });

// nginx serving an HLS directory ("ts" or "fmp4", seconds long) and a player
// on the disk driver, its callbacks recorded, that has opened its playlist;
// player is null when any of it could not be made.
struct ServedPlaylist {
    std::string directory; // what the server serves
    std::string capture;   // what the device plays
    std::unique_ptr<NginxServer> server;
    Recorder* events = nullptr;
    PlayerHandle player = nullptr;
};
ServedPlaylist ServePlaylist(const std::string& kind, int seconds)
{
    ServedPlaylist served;
    const std::string directory = HlsDirectory(kind, seconds);
    served.directory = directory;
    served.server = std::make_unique<NginxServer>(directory, 0);
    if (directory.empty() || !served.server->Start()) {
        return served;
    }
    served.capture = NewCaptureFile();
    UseDiskAudio(served.capture, 0);
    served.events = &NewRecorder();
    served.player = CreatePlayer();
    served.events->Attach(served.player);
    if (PlayerOpen(served.player, served.server->Url("index.m3u8").c_str()) != PLAYER_OK) {
        PlayerDestroyHandle(served.player);
        served.player = nullptr;
    }
    return served;
}

// The play times reported from the given one on, without those of packets
// that had no timestamp (the first after a seek may have none).
std::vector<int> PlayTimes(const Recorder& events, size_t from = 0)
{
    std::vector<int> times = events.Values(PlayerEvent::Kind::PlayTime);
    times.erase(times.begin(), times.begin() + static_cast<long>(std::min(from, times.size())));
    times.erase(std::remove(times.begin(), times.end(), std::numeric_limits<int>::min()), times.end());
    return times;
}

// HLS of MPEG-TS segments runs a broadcast clock that starts at 1.4 s: the
// play time counts from the stream's start, up to its total time.
TEST_F(RealServerHls, TsPlayTimeStartsAtZero)
{
    ServedPlaylist hls = ServePlaylist("ts", 4);
    ASSERT_NE(hls.player, nullptr);
    Recorder& events = *hls.events;
    PlayerHandle player = hls.player;
    int total = 0;
    PlayerGetTotalTime(player, &total);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    EXPECT_TRUE(events.WaitForEos(1, std::chrono::seconds(30)));
    PlayerDestroyHandle(player);
    const std::vector<int> times = PlayTimes(events);
    ASSERT_FALSE(times.empty());
    EXPECT_LT(*std::min_element(times.begin(), times.end()), 700) << "the mute consumes at most 0.7 s";
    EXPECT_LE(*std::max_element(times.begin(), times.end()), total) << "total " << total;
    EXPECT_GE(*std::max_element(times.begin(), times.end()), total - 100) << "total " << total;
}

// Runs of silence (at least 10 ms) between the first and the last audible
// frame: the waits a listener hears.
int SilentGaps(const std::vector<int16_t>& samples)
{
    constexpr size_t kShortestGapFrames = kOutputRate / 100;
    const size_t frames = samples.size() / 2;
    auto silent = [&](size_t frame) { return samples[2 * frame] == 0 && samples[2 * frame + 1] == 0; };
    size_t first = 0;
    while (first < frames && silent(first)) {
        ++first;
    }
    size_t last = frames;
    while (last > first && silent(last - 1)) {
        --last;
    }
    int gaps = 0;
    size_t run = 0;
    for (size_t frame = first; frame < last; ++frame) {
        run = silent(frame) ? run + 1 : 0;
        gaps += run == kShortestGapFrames ? 1 : 0;
    }
    return gaps;
}

// The buffering callback's reports, in order.
struct WaitsReported {
    std::mutex mutex;
    std::vector<int> waiting;
};

void PLAYER_CALL OnBuffering(PlayerHandle /*handle*/, int waiting, void* userData)
{
    auto* reported = static_cast<WaitsReported*>(userData);
    std::lock_guard<std::mutex> hold(reported->mutex);
    reported->waiting.push_back(waiting);
}

// nginx sends a FLAC file at 0.78 times its bitrate to a player on a device
// that takes real time: it plays its buffer down, then waits to buffer
// again, a few long waits instead of a short one every second; nothing is
// lost. The host hears of each wait, the start's and each one heard as
// silence, and of its end.
TEST_F(RealServerSlow, SlowerThanTheBitrateRebuffersInFewWaits)
{
    constexpr double kSeconds = 12;
    const std::string media = MakeMedia("slow/media.flac", PositionSignalInput(kSeconds), kFlac);
    ASSERT_FALSE(media.empty());
    std::FILE* sized = std::fopen(media.c_str(), "rb");
    ASSERT_NE(sized, nullptr);
    std::fseek(sized, 0, SEEK_END);
    const double bytesPerSecond = static_cast<double>(std::ftell(sized)) / kSeconds;
    std::fclose(sized);
    NginxServer server(ScratchPath("slow"), static_cast<int>(bytesPerSecond * 0.78), 0);
    ASSERT_TRUE(server.Start());
    const std::string capture = NewCaptureFile();
    UseDiskAudio(capture, 23); // a device buffer of 1024 frames lasts 23.2 ms
    PlayerHandle player = CreatePlayer();
    Recorder& events = NewRecorder();
    events.Attach(player);
    WaitsReported reported;
    PlayerSetBufferingCallback(player, &OnBuffering, &reported);
    PlayerSetVolume(player, 128);
    ASSERT_EQ(PlayerOpen(player, server.Url("media.flac").c_str()), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    EXPECT_TRUE(events.WaitForEos(1, std::chrono::seconds(60)));
    PlayerDestroyHandle(player);
    const std::vector<int16_t> output = ReadPcmS16(capture);
    std::remove(capture.c_str());
    const Heard heard = CompareHeard(output, FfmpegReferencePcm(media), 0, kMaxMutedFrames);
    EXPECT_TRUE(heard.Whole()) << "heard " << heard.startFrame + heard.runFrames << " of "
                               << heard.referenceFrames;
    const int gaps = SilentGaps(output);
    std::printf("%d waits while playing %.0f s at 0.78 times its bitrate\n", gaps, kSeconds);
    EXPECT_LE(gaps, 3);
    std::lock_guard<std::mutex> hold(reported.mutex);
    // A start and an end for the start's wait and for each gap, but for a
    // gap that the file's end closed within 100 ms, which is no wait.
    const size_t waits = reported.waiting.size() / 2;
    std::printf("%zu waits reported, the start's included\n", waits);
    EXPECT_EQ(reported.waiting.size() % 2, 0u) << "each wait's end is reported";
    EXPECT_GE(waits, static_cast<size_t>(gaps));
    EXPECT_LE(waits, static_cast<size_t>(gaps) + 1);
    for (size_t index = 0; index < reported.waiting.size(); ++index) {
        EXPECT_EQ(reported.waiting[index], index % 2 == 0 ? 1 : 0) << "report " << index;
    }
}

// A time-out of 0 stored while a file plays over HTTP (PlayerOpenWithTimeout
// on an opened player stores it and answers PLAYER_ERR_STATE) gives up on
// breaks at once, but cuts off no read that goes well: the file plays whole.
TEST_F(RealServerTimeOut, ZeroStoredWhilePlayingCutsOffNothing)
{
    const std::string media = MakeMedia("zero/media.flac", PositionSignalInput(kMediaSeconds), kFlac);
    ASSERT_FALSE(media.empty());
    NginxServer server(ScratchPath("zero"), 256 * 1024);
    ASSERT_TRUE(server.Start());
    const std::string capture = NewCaptureFile();
    UseDiskAudio(capture, 0);
    PlayerHandle player = CreatePlayer();
    Recorder& events = NewRecorder();
    events.Attach(player);
    PlayerSetVolume(player, 128);
    const std::string url = server.Url("media.flac");
    ASSERT_EQ(PlayerOpen(player, url.c_str()), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    EXPECT_EQ(PlayerOpenWithTimeout(player, url.c_str(), 0), PLAYER_ERR_STATE);
    EXPECT_TRUE(events.WaitForEos(1, std::chrono::seconds(30)));
    PlayerDestroyHandle(player);
    const std::vector<int16_t> output = ReadPcmS16(capture);
    std::remove(capture.c_str());
    const Heard heard = CompareHeard(output, FfmpegReferencePcm(media), 0, kMaxMutedFrames);
    EXPECT_TRUE(heard.Whole()) << "heard " << heard.startFrame + heard.runFrames << " of "
                               << heard.referenceFrames;
}

// icecast2 mounts whose source client is killed, started again, or falls
// back to another mount. The listener joins a live stream: what it hears is
// one stretch of the fed file, sample for sample as ffmpeg decodes it (the
// mute and the first frames, which depend on what came before the join,
// apart); once the source is gone for good, one end.
struct IcecastRow {
    const char* name;
    const char* file;
    FfmpegArgs encoding;
    const char* muxer;
    const char* contentType;
    enum class Fault { SourceStops, SourceRestarts, FallsBack } fault;
};
void PrintTo(const IcecastRow& row, std::ostream* out)
{
    *out << row.name;
}

class RealServerIcecast : public ::testing::TestWithParam<IcecastRow> {};

TEST_P(RealServerIcecast, ListenerHearsTheSourceAndEndsOnce)
{
    const IcecastRow& row = GetParam();
    if (!IcecastServer::Available()) {
        GTEST_SKIP() << "icecast2 is not installed (scripts/setup installs it)";
    }
    constexpr double kSeconds = 20;
    const std::string media =
        MakeMedia("icecast/" + std::string(row.file), PositionSignalInput(kSeconds), row.encoding);
    const std::string backup =
        MakeMedia("icecast/backup-" + std::string(row.file), ToneInput(kSeconds, 44100), row.encoding);
    ASSERT_FALSE(media.empty());
    ASSERT_FALSE(backup.empty());
    const bool fallsBack = row.fault == IcecastRow::Fault::FallsBack;
    const std::string mount = std::string("/live") + std::strrchr(row.file, '.');
    const std::string backupMount = std::string("/backup") + std::strrchr(row.file, '.');
    IcecastServer server(fallsBack ? mount : "", fallsBack ? backupMount : "");
    ASSERT_TRUE(server.Start());
    if (fallsBack) {
        ASSERT_TRUE(server.Feed(backupMount, backup, row.muxer, row.contentType));
    }
    ASSERT_TRUE(server.Feed(mount, media, row.muxer, row.contentType));
    std::this_thread::sleep_for(std::chrono::seconds(1)); // the mount's burst fills

    const std::string capture = NewCaptureFile();
    UseDiskAudio(capture, 0);
    PlayerHandle player = CreatePlayer();
    Recorder& events = NewRecorder();
    events.Attach(player);
    PlayerSetVolume(player, 128);
    const auto opening = Clock::now();
    ASSERT_EQ(PlayerOpenWithTimeout(player, server.Url(mount).c_str(), 5), PLAYER_OK);
    std::printf("%s opened in %.2f s\n", row.name, SecondsSince(opening));
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    server.StopFeeding(mount);
    if (row.fault == IcecastRow::Fault::SourceRestarts) {
        ASSERT_TRUE(server.Feed(mount, media, row.muxer, row.contentType));
    }
    if (fallsBack) {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(events.EosCount(), 0) << "plays on from the fallback mount";
        server.StopFeeding(backupMount);
    }
    EXPECT_TRUE(events.WaitForEos(1, std::chrono::seconds(15)));
    // icecast ends the listener's response as a file ends when the mount's
    // source (and its fallback's) has gone: the source itself ended.
    int reason = -1;
    int detail = 0;
    EXPECT_EQ(PlayerGetLastError(player, &reason, &detail), PLAYER_OK);
    EXPECT_EQ(reason, PLAYER_REASON_NONE) << "detail " << detail;
    const auto timed = [](const char* what, const std::function<void()>& call) {
        const auto start = Clock::now();
        MustReturnWithin(std::chrono::seconds(30), what, call);
        EXPECT_LE(SecondsSince(start), kCallBoundSeconds) << what;
    };
    timed("PlayerClose", [&] { PlayerClose(player); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(events.EosCount(), 1) << "one end of stream";
    timed("PlayerDestroyHandle", [&] { PlayerDestroyHandle(player); });
    EXPECT_EQ(server.ListenerRequests(mount), 1) << "one listener connection";

    const std::vector<int16_t> output = ReadPcmS16(capture);
    std::remove(capture.c_str());
    const std::vector<int16_t> reference = FfmpegReferencePcm(media);
    // The first frames after the join are left out: the decoder had not
    // seen what came before them.
    constexpr size_t kJoinFrames = 4096;
    const std::vector<int16_t> heard(
        output.begin() +
            static_cast<long>(std::min(output.size(), 2 * (FirstNonZero(output) / 2 + kJoinFrames))),
        output.end());
    const Heard stretch = CompareHeard(heard, reference, 1, reference.size() / 2);
    EXPECT_TRUE(stretch.found) << "what was heard is in the fed file";
    EXPECT_GE(stretch.runFrames, static_cast<size_t>(kOutputRate))
        << "a stretch of the fed file, sample for sample";
    if (fallsBack) {
        // The last second heard is the fallback mount's tone.
        size_t end = output.size() / 2;
        while (end > 0 && output[2 * end - 1] == 0 && output[2 * end - 2] == 0) {
            --end;
        }
        const size_t tailFrames = std::min<size_t>(end, kOutputRate);
        const std::vector<int16_t> tail(output.begin() + static_cast<long>(2 * (end - tailFrames)),
                                        output.begin() + static_cast<long>(2 * end));
        const std::vector<int16_t> tone = FfmpegReferencePcm(backup);
        EXPECT_TRUE(CompareHeard(tail, tone, 1, tone.size() / 2 - tailFrames).found)
            << "the fallback is heard";
        EXPECT_LT(stretch.runFrames, stretch.audibleFrames) << "the source's stretch, then the fallback's";
    } else {
        EXPECT_EQ(stretch.runFrames, stretch.audibleFrames) << "heard as ffmpeg decodes it, to the end";
    }
}

INSTANTIATE_TEST_SUITE_P(Mounts, RealServerIcecast,
                         ::testing::Values(IcecastRow{"Mp3SourceStops", "radio.mp3", kMp3, "mp3",
                                                      "audio/mpeg", IcecastRow::Fault::SourceStops},
                                           IcecastRow{"VorbisSourceStops", "radio.ogg", kVorbis, "ogg",
                                                      "application/ogg", IcecastRow::Fault::SourceStops},
                                           IcecastRow{"Mp3SourceRestarts", "radio.mp3", kMp3, "mp3",
                                                      "audio/mpeg", IcecastRow::Fault::SourceRestarts},
                                           IcecastRow{"Mp3FallsBack", "radio.mp3", kMp3, "mp3", "audio/mpeg",
                                                      IcecastRow::Fault::FallsBack},
                                           IcecastRow{"VorbisFallsBack", "radio.ogg", kVorbis, "ogg",
                                                      "application/ogg", IcecastRow::Fault::FallsBack}),
                         [](const ::testing::TestParamInfo<IcecastRow>& row) {
                             return std::string(row.param.name);
                         });

// Live HLS whose encoder is killed: the playlist stops growing and never
// gets its end list. What it still held is played to its last sample, and
// the stream ends once the time-out has passed without a packet.
TEST_F(RealServerHls, LivePlaylistWhoseEncoderDiesEnds)
{
    const std::string directory = ScratchPath("live");
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    LiveHlsEncoder encoder(directory, 60, 1);
    ASSERT_TRUE(encoder.Running());
    ASSERT_TRUE(WaitUntil([&] { return encoder.ListedSegments() >= 3; }, std::chrono::seconds(20)));
    NginxServer server(directory, 0);
    ASSERT_TRUE(server.Start());
    const std::string capture = NewCaptureFile();
    UseDiskAudio(capture, 0);
    PlayerHandle player = CreatePlayer();
    Recorder& events = NewRecorder();
    events.Attach(player);
    PlayerSetVolume(player, 128);
    constexpr int kTimeoutSeconds = 5;
    ASSERT_EQ(PlayerOpenWithTimeout(player, server.Url("index.m3u8").c_str(), kTimeoutSeconds), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    encoder.Kill();
    const auto killed = Clock::now();
    EXPECT_TRUE(events.WaitForEos(1, std::chrono::seconds(kTimeoutSeconds + 15)));
    const double endAfterKill = SecondsSince(killed);
    PlayerClose(player);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(events.EosCount(), 1);
    PlayerDestroyHandle(player);
    EXPECT_LE(endAfterKill, kTimeoutSeconds + 3.0) << "the time-out, from the last packet";

    // The playlist as it was left, with the end list it never got, as ffmpeg
    // decodes it: its last samples are the last heard.
    {
        std::ofstream ended(directory + "/index.m3u8", std::ios::app);
        ended << "#EXT-X-ENDLIST\n";
    }
    const std::vector<int16_t> reference = FfmpegReferencePcm(directory + "/index.m3u8");
    ASSERT_FALSE(reference.empty());
    const std::vector<int16_t> output = ReadPcmS16(capture);
    std::remove(capture.c_str());
    EXPECT_TRUE(EndsLikeReference(output, reference, 1, 4410)) << "the last segment is heard to its end";
}

// The stretches of the reference that the audible output is made of, in
// the order heard. After a break, the next stretch is looked for from
// searchGap audible frames on, and then traced back to the first frame that
// matches it: the frames between two stretches are those not as sent (a
// decoder that joins a stream, or skips ahead in it, makes its first frame
// from what it decoded before).
struct Stretch {
    Heard heard;
    size_t unmatchedBefore = 0; // audible frames between it and the stretch before
};
struct Stretches {
    std::vector<Stretch> stretches;
    size_t audibleFrames = 0;
    size_t unmatchedFrames = 0; // audible frames in no stretch
};
Stretches HeardStretches(const std::vector<int16_t>& output, const std::vector<int16_t>& reference,
                         int tolerance, size_t searchGap)
{
    std::vector<int16_t> audible;
    for (size_t frame = 0; frame < output.size() / 2; ++frame) {
        if (output[2 * frame] != 0 || output[2 * frame + 1] != 0) {
            audible.insert(audible.end(), {output[2 * frame], output[2 * frame + 1]});
        }
    }
    const auto matches = [&](size_t heard, size_t sent) {
        return std::abs(audible[2 * heard] - reference[2 * sent]) <= tolerance &&
               std::abs(audible[2 * heard + 1] - reference[2 * sent + 1]) <= tolerance;
    };
    Stretches result;
    result.audibleFrames = audible.size() / 2;
    size_t at = 0; // the end of the last stretch
    size_t searchFrom = 0;
    while (searchFrom < result.audibleFrames) {
        const std::vector<int16_t> rest(audible.begin() + static_cast<long>(2 * searchFrom), audible.end());
        Heard heard = CompareHeard(rest, reference, tolerance, reference.size() / 2);
        if (!heard.found || heard.runFrames == 0) {
            break;
        }
        size_t first = searchFrom;
        while (first > at && heard.startFrame > 0 && matches(first - 1, heard.startFrame - 1)) {
            --first;
            --heard.startFrame;
            ++heard.runFrames;
        }
        result.stretches.push_back({heard, first - at});
        result.unmatchedFrames += first - at;
        at = first + heard.runFrames;
        searchFrom = at + searchGap;
    }
    result.unmatchedFrames += result.audibleFrames - at;
    return result;
}

// Live HLS whose encoder lists only its 3 newest segments and deletes the
// older ones, paused for longer than the list lasts: after the resume the
// player plays on from what it still has or what the playlist still holds,
// and once the encoder is killed the stream ends once, with its reason.
// What is heard is stretches of the encoded signal in order, sample for
// sample: nothing that was not sent, nothing twice.
TEST_F(RealServerHls, LivePlaylistThatDeletesSegmentsDuringAPause)
{
    const std::string directory = ScratchPath("deleting");
    ASSERT_EQ(mkdir(directory.c_str(), 0700), 0);
    LiveHlsEncoder encoder(directory, 60, 1, 3);
    ASSERT_TRUE(encoder.Running());
    ASSERT_TRUE(WaitUntil([&] { return encoder.ListedSegments() >= 3; }, std::chrono::seconds(20)));
    NginxServer server(directory, 0);
    ASSERT_TRUE(server.Start());
    const std::string capture = NewCaptureFile();
    UseDiskAudio(capture, 0);
    PlayerHandle player = CreatePlayer();
    Recorder& events = NewRecorder();
    events.Attach(player);
    PlayerSetVolume(player, 128);
    constexpr int kTimeoutSeconds = 5;
    ASSERT_EQ(PlayerOpenWithTimeout(player, server.Url("index.m3u8").c_str(), kTimeoutSeconds), PLAYER_OK);
    const auto timed = [](const char* what, const std::function<int()>& call) {
        const auto start = Clock::now();
        int result = -1;
        MustReturnWithin(std::chrono::seconds(30), what, [&] { result = call(); });
        EXPECT_LE(SecondsSince(start), kCallBoundSeconds) << what;
        return result;
    };
    EXPECT_EQ(timed("PlayerPlay", [&] { return PlayerPlay(player); }), PLAYER_OK);
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(timed("PlayerPause", [&] { return PlayerPause(player); }), PLAYER_OK);
    std::this_thread::sleep_for(std::chrono::seconds(8)); // the playlist moves on by 8 segments
    EXPECT_EQ(events.EosCount(), 0);
    EXPECT_EQ(timed("PlayerPlay", [&] { return PlayerPlay(player); }), PLAYER_OK);
    std::this_thread::sleep_for(std::chrono::seconds(4));
    encoder.Kill();
    EXPECT_TRUE(events.WaitForEos(1, std::chrono::seconds(kTimeoutSeconds + 15)));
    int reason = -1;
    int detail = 0;
    EXPECT_EQ(PlayerGetLastError(player, &reason, &detail), PLAYER_OK);
    std::printf("ended with reason %d (detail %d)\n", reason, detail);
    EXPECT_EQ(reason, PLAYER_REASON_NETWORK_GAVE_UP) << "the playlist stopped growing";
    timed("PlayerClose", [&] { return PlayerClose(player); });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(events.EosCount(), 1) << "one end of stream";
    timed("PlayerDestroyHandle", [&] { return PlayerDestroyHandle(player); });

    // Every segment the encoder made, as ffmpeg decodes them in one go.
    {
        std::ofstream ended(directory + "/all/index.m3u8", std::ios::app);
        ended << "#EXT-X-ENDLIST\n";
    }
    const std::vector<int16_t> reference = FfmpegReferencePcm(directory + "/all/index.m3u8");
    ASSERT_FALSE(reference.empty());
    const std::vector<int16_t> output = ReadPcmS16(capture);
    std::remove(capture.c_str());
    // A decoder that skips ahead makes its first frame after the skip from
    // the one it decoded before: that AAC frame is not as sent. The join at
    // the start is within the start mute, and the resume after the pause
    // goes on with the same decoder.
    constexpr size_t kAacFrameFrames = 1024;
    const Stretches heard = HeardStretches(output, reference, 1, 2 * kAacFrameFrames);
    ASSERT_FALSE(heard.stretches.empty()) << "what was heard is in the encoded signal";
    size_t unmatchedBetween = 0;
    for (size_t index = 0; index < heard.stretches.size(); ++index) {
        const Stretch& stretch = heard.stretches[index];
        std::printf("stretch %zu: from %.3f s for %.3f s, after %zu frames not as sent\n", index,
                    static_cast<double>(stretch.heard.startFrame) / kOutputRate,
                    static_cast<double>(stretch.heard.runFrames) / kOutputRate, stretch.unmatchedBefore);
        EXPECT_LE(stretch.unmatchedBefore, kAacFrameFrames) << "stretch " << index;
        unmatchedBetween += stretch.unmatchedBefore;
        if (index > 0) {
            const Heard& before = heard.stretches[index - 1].heard;
            EXPECT_GE(stretch.heard.startFrame, before.startFrame + before.runFrames)
                << "nothing heard twice";
        }
    }
    EXPECT_LE(heard.stretches.size(), 3u) << "before the pause, what the player still had, after the skip";
    EXPECT_EQ(heard.unmatchedFrames, unmatchedBetween) << "the last stretch goes on to the end heard";
    EXPECT_GE(heard.audibleFrames, static_cast<size_t>(5 * kOutputRate))
        << "heard before and after the pause";
}

// A seek in a 20 s HLS stream, made while it is opened and not yet played:
// it lands within a second of its target (MPEG-TS segments), or is refused
// and changes nothing (fragmented MP4, which FFmpeg seeks seconds off).
class RealServerHlsSeek : public WithNginx<::testing::TestWithParam<const char*>> {};

TEST_P(RealServerHlsSeek, LandsOrIsRefused)
{
    const std::string kind = GetParam();
    ServedPlaylist hls = ServePlaylist(kind, 20);
    ASSERT_NE(hls.player, nullptr);
    Recorder& events = *hls.events;
    PlayerHandle player = hls.player;
    constexpr int kTargetMs = 10000;
    const int sought = PlayerSeek(player, kTargetMs);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    EXPECT_TRUE(events.WaitForEos(1, std::chrono::seconds(30)));
    PlayerDestroyHandle(player);
    const std::vector<int> times = PlayTimes(events);
    ASSERT_FALSE(times.empty());
    const int first = times.front();
    if (kind == "ts") {
        EXPECT_EQ(sought, PLAYER_OK);
    }
    if (sought == PLAYER_OK) {
        EXPECT_GE(first, kTargetMs - 1000);
        EXPECT_LE(first, kTargetMs + 1000);
    } else {
        EXPECT_EQ(sought, PLAYER_ERR_MEDIA);
        EXPECT_LT(first, 1000) << "a refused seek changes nothing";
    }
    EXPECT_GE(times.back(), 19000) << "played to the end";
}

// After the end, or after a Stop half-way, a Play plays the playlist again
// from its start: MPEG-TS segments are sought back to it, fragmented MP4
// ones (which FFmpeg cannot seek) are opened again. Both runs are heard
// sample for sample from the start (the start mute apart), and nothing else.
struct ReplayRow {
    const char* name;
    const char* kind;
    bool stopHalfWay; // else played to the end first
};
void PrintTo(const ReplayRow& row, std::ostream* out)
{
    *out << row.name;
}
class RealServerHlsReplay : public WithNginx<::testing::TestWithParam<ReplayRow>> {};

TEST_P(RealServerHlsReplay, PlaysAgainFromTheStart)
{
    const ReplayRow& row = GetParam();
    constexpr int kSeconds = 20;
    ServedPlaylist hls = ServePlaylist(row.kind, kSeconds);
    ASSERT_NE(hls.player, nullptr);
    Recorder& events = *hls.events;
    PlayerHandle player = hls.player;
    PlayerSetVolume(player, 128);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    if (row.stopHalfWay) {
        EXPECT_TRUE(WaitUntil([&] {
            const std::vector<int> times = PlayTimes(events);
            return !times.empty() && times.back() >= kSeconds * 1000 / 2;
        }));
        EXPECT_EQ(PlayerStop(player), PLAYER_OK);
    } else {
        EXPECT_TRUE(events.WaitForEos(1, std::chrono::seconds(30)));
    }
    const size_t firstRun = events.Values(PlayerEvent::Kind::PlayTime).size();
    const auto replayed = Clock::now();
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    std::printf("Play again: %.3f s\n", SecondsSince(replayed));
    const int ends = row.stopHalfWay ? 1 : 2;
    EXPECT_TRUE(events.WaitForEos(ends, std::chrono::seconds(30)));
    PlayerDestroyHandle(player);
    EXPECT_EQ(events.EosCount(), ends);
    const std::vector<int> times = PlayTimes(events, firstRun);
    ASSERT_FALSE(times.empty());
    EXPECT_LT(times.front(), 1000);
    EXPECT_GE(times.back(), (kSeconds - 1) * 1000) << "played to the end again";

    const std::vector<int16_t> reference = FfmpegReferencePcm(hls.directory + "/index.m3u8");
    ASSERT_FALSE(reference.empty());
    const std::vector<int16_t> output = ReadPcmS16(hls.capture);
    std::remove(hls.capture.c_str());
    const int tolerance = std::string(row.kind) == "ts" ? 1 : 0; // AAC, or FLAC
    const Stretches heard = HeardStretches(output, reference, tolerance, 0);
    ASSERT_EQ(heard.stretches.size(), 2u) << "the first run, then the second";
    for (const Stretch& stretch : heard.stretches) {
        std::printf("run: from %.3f s for %.3f s\n",
                    static_cast<double>(stretch.heard.startFrame) / kOutputRate,
                    static_cast<double>(stretch.heard.runFrames) / kOutputRate);
        EXPECT_LE(stretch.heard.startFrame, kMaxMutedFrames) << "from the start";
    }
    EXPECT_EQ(heard.unmatchedFrames, 0u);
    // Each run is heard to the end of the signal. The AAC decoding goes on
    // into the encoder's padding after it (within its last frame), where the
    // player stops at the playlist's length.
    const size_t referenceFrames = reference.size() / 2;
    constexpr size_t kAacPrimingFrames = 1024;
    const size_t signalEnd =
        tolerance == 0 ? referenceFrames : static_cast<size_t>(kSeconds) * kOutputRate + kAacPrimingFrames;
    const auto end = [](const Heard& run) { return run.startFrame + run.runFrames; };
    const Heard& first = heard.stretches[0].heard;
    const Heard& second = heard.stretches[1].heard;
    if (row.stopHalfWay) {
        EXPECT_GE(end(first), referenceFrames / 4) << "the first run, up to the Stop";
        EXPECT_LT(end(first), signalEnd);
    } else {
        EXPECT_GE(end(first), signalEnd) << "the first run, to the end";
    }
    EXPECT_GE(end(second), signalEnd) << "the second run, to the end";
}

// A Play after the end of a playlist of fragmented MP4 segments whose
// server has gone meanwhile: it cannot be opened again, and the demuxer
// stays at its end, so the stream ends again at once, with nothing heard.
TEST_F(RealServerHls, Fmp4PlayedAgainWithTheServerGoneEndsAgain)
{
    ServedPlaylist hls = ServePlaylist("fmp4", 4);
    ASSERT_NE(hls.player, nullptr);
    Recorder& events = *hls.events;
    PlayerHandle player = hls.player;
    PlayerSetVolume(player, 128);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    EXPECT_TRUE(events.WaitForEos(1, std::chrono::seconds(30)));
    hls.server->Kill();
    const size_t firstRun = events.Values(PlayerEvent::Kind::PlayTime).size();
    const auto replayed = Clock::now();
    EXPECT_EQ(PlayerPlay(player), PLAYER_OK);
    std::printf("Play again: %.3f s\n", SecondsSince(replayed));
    EXPECT_TRUE(events.WaitForEos(2, std::chrono::seconds(30)));
    PlayerDestroyHandle(player);
    EXPECT_EQ(events.EosCount(), 2);
    EXPECT_TRUE(PlayTimes(events, firstRun).empty()) << "nothing played again";
}

INSTANTIATE_TEST_SUITE_P(
    Playlists, RealServerHlsReplay,
    ::testing::Values(ReplayRow{"TsAfterTheEnd", "ts", false}, ReplayRow{"TsAfterAStop", "ts", true},
                      ReplayRow{"Fmp4AfterTheEnd", "fmp4", false}, ReplayRow{"Fmp4AfterAStop", "fmp4", true}),
    [](const ::testing::TestParamInfo<ReplayRow>& row) { return std::string(row.param.name); });

INSTANTIATE_TEST_SUITE_P(Segments, RealServerHlsSeek, ::testing::Values("ts", "fmp4"));

INSTANTIATE_TEST_SUITE_P(NginxForms, RealServer, ::testing::ValuesIn(Rows()),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
} // namespace velqo_test
