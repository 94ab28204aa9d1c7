// reconnect_bench [RUNS]
//
// How long a listener waits after the network drops a seekable HTTP source:
// a 6 s PCM WAV is served on 127.0.0.1 at four times its pace, and the server
// resets the connection once, 3 s into the audio. The player (time
// buffering 0, so that nothing it holds back hides the wait; SDL's disk
// driver unpaced, so that it plays whatever arrives at once) resumes the
// transfer with a ranged request. Each run prints
//   read again     the reset to the first packet from where it broke
//   heard again    the reset to the play-time report of that packet
//   lost frames    frames of the source missing from what the device got
//                  (0: resumed at the byte where it broke)
// and the end prints the median and the largest of the 20 (default) runs.
// Needs the ffmpeg command to make the source.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "disk_audio.h"
#include "loopback_http_server.h"
#include "scratch.h"
#include "velqo_player.h"

namespace {

using Clock = std::chrono::steady_clock;
using velqo_test::HttpServerMode;
using velqo_test::LoopbackHttpServer;

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;
constexpr int kHeaderBytes = 44;
constexpr int kBreakMs = 3000;
constexpr int kPacketMs = 23; // the WAV demuxer's packets: 1024 frames

struct Timeline {
    std::mutex mutex;
    std::condition_variable ended;
    bool eos = false;
    std::vector<std::pair<Clock::time_point, int>> reads;
    std::vector<std::pair<Clock::time_point, int>> plays;
};

void PLAYER_CALL OnRead(PlayerHandle, int ms, void* user)
{
    auto* timeline = static_cast<Timeline*>(user);
    std::lock_guard<std::mutex> hold(timeline->mutex);
    timeline->reads.emplace_back(Clock::now(), ms);
}

void PLAYER_CALL OnPlay(PlayerHandle, int ms, void* user)
{
    auto* timeline = static_cast<Timeline*>(user);
    std::lock_guard<std::mutex> hold(timeline->mutex);
    timeline->plays.emplace_back(Clock::now(), ms);
}

void PLAYER_CALL OnEos(PlayerHandle, void* user)
{
    auto* timeline = static_cast<Timeline*>(user);
    std::lock_guard<std::mutex> hold(timeline->mutex);
    timeline->eos = true;
    timeline->ended.notify_all();
}

// Seconds from the reset to the first report at or after the break, or -1.
double SecondsToBreak(const std::vector<std::pair<Clock::time_point, int>>& reports, Clock::time_point reset)
{
    for (const auto& report : reports) {
        if (report.second >= kBreakMs - kPacketMs && report.first >= reset) {
            return std::chrono::duration<double>(report.first - reset).count();
        }
    }
    return -1;
}

// Frames of the source after the muted start that are not in the output:
// the audible output is followed through the source, and each frame it
// skips, up to the source's end, counts as lost. A frame that is nowhere
// ahead counts the rest of the source as lost.
long LostFrames(const std::vector<int16_t>& output, const std::vector<int16_t>& source)
{
    std::vector<std::pair<int16_t, int16_t>> heard;
    for (size_t i = 0; i + 1 < output.size(); i += 2) {
        if (output[i] != 0 || output[i + 1] != 0) {
            heard.emplace_back(output[i], output[i + 1]);
        }
    }
    const size_t frames = source.size() / 2;
    auto sameAt = [&](size_t frame, const std::pair<int16_t, int16_t>& sample) {
        return source[2 * frame] == sample.first && source[2 * frame + 1] == sample.second;
    };
    // Every frame of the signal differs from the 65536 after it.
    auto find = [&](size_t from, const std::pair<int16_t, int16_t>& sample) {
        for (size_t frame = from; frame < frames && frame < from + 65536; ++frame) {
            if (sameAt(frame, sample)) {
                return frame;
            }
        }
        return frames;
    };
    if (heard.empty()) {
        return static_cast<long>(frames);
    }
    size_t cursor = find(0, heard[0]); // the muted start is not counted
    long lost = 0;
    for (const auto& sample : heard) {
        if (cursor < frames && sameAt(cursor, sample)) {
            ++cursor;
            continue;
        }
        const size_t found = find(cursor, sample);
        lost += static_cast<long>(found - cursor);
        if (found == frames) {
            return lost;
        }
        cursor = found + 1;
    }
    return lost + static_cast<long>(frames - cursor);
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? -1 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
    const velqo_test::ScratchDirectory scratch("reconnect-bench");
    if (scratch.Path().empty()) {
        std::fprintf(stderr, "reconnect_bench: no scratch directory\n");
        return 1;
    }
    const std::string& dir = scratch.Path();
    const std::string source = dir + "/ramp.wav";
    // Left counts frames, right is a tone that never reaches 0: no frame is
    // silent, so a lost or doubled frame shows.
    const std::string make = "ffmpeg -nostdin -hide_banner -loglevel error -y -f lavfi -i "
                             "'aevalsrc=(mod(n\\,65536)-32768)/32768|0.5+0.3*sin(2*PI*1000*t):s=44100:d=6' "
                             "-c:a pcm_s16le -fflags +bitexact -flags:a +bitexact " +
                             velqo_test::ShellQuote(source) + " </dev/null";
    if (std::system(make.c_str()) != 0) {
        std::fprintf(stderr, "reconnect_bench: ffmpeg could not make the source\n");
        return 1;
    }
    const std::vector<int16_t> reference = velqo_test::FfmpegReferencePcm(source);
    const std::string capture = dir + "/capture.pcm";
    velqo_test::UseDiskAudio(capture, 0);

    std::printf("%-4s %14s %14s %12s\n", "run", "read again s", "heard again s", "lost frames");
    std::vector<double> readAgain;
    std::vector<double> heardAgain;
    long lostTotal = 0;
    int failed = 0;
    for (int run = 1; run <= runs; ++run) {
        HttpServerMode mode = HttpServerMode::ResetAfterBytes(
            source, kHeaderBytes + static_cast<uint64_t>(kBreakMs) * kRate * kFrameBytes / 1000);
        mode.faultCount = 1;
        mode.bytesPerSecond = 4 * kRate * kFrameBytes;
        LoopbackHttpServer server(mode);

        Timeline timeline;
        PlayerHandle player = nullptr;
        PlayerCreateHandle(&player);
        PlayerSetVolume(player, 128);
        PlayerSetTimeBuffering(player, 0);
        PlayerSetReadTimeCallback(player, &OnRead, &timeline);
        PlayerSetPlayTimeCallback(player, &OnPlay, &timeline);
        PlayerSetEosCallback(player, &OnEos, &timeline);
        const bool opened = PlayerOpen(player, server.Url("/ramp.wav").c_str()) == PLAYER_OK;
        bool ended = false;
        if (opened && PlayerPlay(player) == PLAYER_OK) {
            std::unique_lock<std::mutex> hold(timeline.mutex);
            ended = timeline.ended.wait_for(hold, std::chrono::seconds(30), [&] { return timeline.eos; });
        }
        PlayerClose(player);
        PlayerDestroyHandle(player);

        const auto reset = server.LastFaultTime();
        const double read = server.FaultsMade() > 0 ? SecondsToBreak(timeline.reads, reset) : -1;
        const double heard = server.FaultsMade() > 0 ? SecondsToBreak(timeline.plays, reset) : -1;
        const long lost = LostFrames(velqo_test::ReadPcmS16(capture), reference);
        std::printf("%-4d %14.3f %14.3f %12ld%s\n", run, read, heard, lost,
                    !opened  ? "  (open failed)"
                    : !ended ? "  (no end of stream)"
                             : "");
        if (!opened || !ended || read < 0 || heard < 0) {
            ++failed;
            continue;
        }
        readAgain.push_back(read);
        heardAgain.push_back(heard);
        lostTotal += lost;
    }
    std::printf("median: read again %.3f s, heard again %.3f s; largest: %.3f s, %.3f s; lost frames %ld in "
                "all; %d of %d runs failed\n",
                Median(readAgain), Median(heardAgain),
                readAgain.empty() ? -1 : *std::max_element(readAgain.begin(), readAgain.end()),
                heardAgain.empty() ? -1 : *std::max_element(heardAgain.begin(), heardAgain.end()), lostTotal,
                failed, runs);
    return failed == 0 ? 0 : 1;
}
