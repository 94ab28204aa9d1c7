// Network sources as listeners meet them, one CTest case per row of one
// table of loopback server forms: plain and ranged files, connections that
// reset, end short or stall, servers that stop answering, live radio with
// ICY metadata, chunked transfer, redirect chains, HLS, HTTPS with good and
// bad certificates, lying content types. Each row names what the player
// must do: play the whole source as FFmpeg's own decoding of the same form
// (a server of the same form without the fault) has it, sample for sample;
// play on across the break of a live stream; give up once the time-out has
// passed without data; stop promptly while it waits; or refuse the source.
// Every row also counts the end-of-stream callbacks. The rows that break a
// connection run again 50 times in one case each, so that a race shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "disk_audio.h"
#include "files.h"
#include "loopback_http_server.h"
#include "media.h"
#include "network/network_harness.h"
#include "scratch.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

using Clock = std::chrono::steady_clock;

enum class Expect {
    Whole,         // opens; heard whole, sample for sample; one end, at the end
    PlaysOn,       // a live stream across a break: its start and its end are
                   // heard, what was lost is lost; one end
    GivesUp,       // heard from the start to the break, silent and still while
                   // it waits, then one end, once the time-out has passed
    StopsPromptly, // stopped while it waits: Stop and Close come back at once;
                   // no end of stream
    GoesOnOrEnds,  // a part that cannot be had: its start is heard, and it goes
                   // on or ends, once, never hangs
    Refused,       // PLAYER_ERR_MEDIA at the open; nothing is reported
};

// The servers of one row and the URLs it uses.
struct Scene {
    std::vector<std::unique_ptr<LoopbackHttpServer>> servers;
    std::vector<std::unique_ptr<TlsFileServer>> tlsServers;
    const LoopbackHttpServer* faulty = nullptr; // watched for its fault
    std::string url;                            // what the player opens
    std::string referenceUrl;                   // what ffmpeg decodes for the comparison
    bool trustTestCa = false;                   // the row needs the test CA trusted

    LoopbackHttpServer& Serve(const HttpServerMode& mode)
    {
        servers.push_back(std::make_unique<LoopbackHttpServer>(mode));
        return *servers.back();
    }
    // The row's form on one server and, for the reference, the same form
    // without its fault on another.
    void ServeWithTwin(const HttpServerMode& mode, const std::string& path)
    {
        LoopbackHttpServer& server = Serve(mode);
        faulty = &server;
        url = server.Url(path);
        HttpServerMode clean = mode;
        clean.behaviour = HttpServerMode::Behaviour::ServeFile;
        clean.answeredConnections = -1;
        clean.answerAfterFault = true;
        referenceUrl = Serve(clean).Url(path);
    }
};

struct Row {
    const char* name;
    void (*build)(Scene&);
    Expect expect;
    int tolerance = 0;            // largest sample difference to FFmpeg's decoding
    bool unknownDuration = false; // a live stream, a body of unknown length: FFmpeg's marker
    int openTimeoutSeconds = 4;
    // StopsPromptly: how long after the fault (while the reader waits: less
    // than the I/O time-out of a 20 s time-out, 2.8 s).
    int stopAfterFaultMs = -1;
    int maxRequests = 0; // not 0: the source is asked at most this often
    // PlaysOn, not -1: at most this many frames of the reference go unheard.
    int maxFramesLost = -1;
};
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

constexpr const char* kWavPath = "/ramp.wav";
// PlayerGetTotalTime of a source FFmpeg knows no duration of: its marker
// (INT64_MIN microseconds) divided to milliseconds, the low 32 bits.
constexpr int kUnknownTotalTimeMs = 1511828489;

// faults: how many responses break at the offset; 0 breaks every response
// after that many bytes of its own.
HttpServerMode Wav(HttpServerMode::Behaviour behaviour = HttpServerMode::Behaviour::ServeFile,
                   uint64_t bytes = 0, int faults = 1)
{
    HttpServerMode mode = HttpServerMode::ServeFile(RampWav());
    mode.behaviour = behaviour;
    mode.afterBytes = bytes;
    mode.faultCount = faults;
    return mode;
}
HttpServerMode WavSentAs(const char* contentType)
{
    HttpServerMode mode = Wav();
    mode.contentType = contentType;
    return mode;
}
HttpServerMode ResetWav(uint64_t at, int faults = 1)
{
    return Wav(HttpServerMode::Behaviour::ResetAfterBytes, at, faults);
}
HttpServerMode ShortWav(uint64_t at, int faults = 1)
{
    return Wav(HttpServerMode::Behaviour::WrongContentLength, at, faults);
}
HttpServerMode StallWav(uint64_t at)
{
    return Wav(HttpServerMode::Behaviour::StallAfterBytes, at);
}
// Sent at a few times the pace it plays at (the WAV: 176400 bytes a
// second). A fault then comes on the connection that carries the audio,
// not on the one the opening reads its probe from and leaves (which an
// unpaced server would have filled up to the fault at once), and at a known
// time: at twice the pace, a fault 500000 bytes in comes when the opening
// is long done and two seconds have been heard.
HttpServerMode Paced(HttpServerMode mode, uint64_t bytesPerSecondOfAudio = 176400, uint64_t times = 2)
{
    mode.bytesPerSecond = times * bytesPerSecondOfAudio;
    return mode;
}
HttpServerMode Fast(const HttpServerMode& mode)
{
    return Paced(mode, 176400, 8);
}
HttpServerMode PacedThenNoAnswer(const HttpServerMode& mode)
{
    return HttpServerMode::NoAnswerAfterFault(Paced(mode));
}
uint64_t WavBytes()
{
    return std::filesystem::file_size(RampWav());
}

// The radio's MP3 as a body made on the fly: no length, no ranges, and the
// end of the stream is the server's orderly close.
HttpServerMode LengthlessMp3()
{
    HttpServerMode mode = HttpServerMode::ServeFile(RadioMp3());
    mode.lengthless = true;
    mode.contentType = "audio/mpeg";
    return mode;
}

HttpServerMode Radio(bool icy, bool unasked = false)
{
    HttpServerMode mode = HttpServerMode::ServeFile(RadioMp3());
    mode.live = true;
    mode.contentType = "audio/mpeg";
    mode.icyMetaInt = icy ? 8000 : 0;
    mode.icyUnasked = unasked;
    return mode;
}

// The WAV at the end of a chain of redirects: 301 to another path, 302 to
// another port, 307 to the file there, which target's form serves.
void RedirectChain(Scene& scene, const HttpServerMode& target)
{
    auto chain = [&](HttpServerMode far) {
        far.redirects = {{"/away", 307, kWavPath}};
        LoopbackHttpServer& second = scene.Serve(far);
        HttpServerMode near = HttpServerMode::NotFound();
        near.redirects = {{"/start", 301, "/moved"}, {"/moved", 302, second.Url("/away")}};
        return std::make_pair(&second, scene.Serve(near).Url("/start"));
    };
    const auto played = chain(target);
    scene.faulty = played.first;
    scene.url = played.second;
    HttpServerMode clean = target;
    clean.behaviour = HttpServerMode::Behaviour::ServeFile;
    scene.referenceUrl = chain(clean).second;
}

void Hls(Scene& scene, const std::string& kind, const HttpServerMode& base)
{
    HttpServerMode mode = base;
    mode.directory = HlsDirectory(kind);
    scene.ServeWithTwin(mode, "/index.m3u8");
}

HttpServerMode StalledSegment(const std::string& path, uint64_t bytesPerSecondOfAudio)
{
    HttpServerMode mode = HttpServerMode::StallAfterBytes("", 1000);
    mode.faultCount = 1;
    mode.faultPath = path;
    return Paced(mode, bytesPerSecondOfAudio);
}

// An HLS directory with its third segment taken away.
std::string HlsWithoutSegment()
{
    const std::string from = HlsDirectory("fmp4");
    const std::string to = ScratchPath("hls-missing");
    std::error_code ignored;
    std::filesystem::create_directories(to, ignored);
    std::filesystem::copy(from, to,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing,
                          ignored);
    std::filesystem::remove(to + "/seg2.m4s", ignored);
    return to;
}

void Https(Scene& scene, const std::string& cert, const std::string& key)
{
    const std::string directory = ScratchPath("https");
    std::filesystem::create_directories(directory);
    if (!HttpResponseFile(RampWav(), directory, "ramp.wav")) {
        return;
    }
    scene.tlsServers.push_back(std::make_unique<TlsFileServer>(cert, key, directory));
    scene.url = scene.tlsServers.back()->Url(kWavPath);
    scene.referenceUrl = scene.url;
}

// HLS over HTTPS: the playlist from a server the test CA signed, its
// segments from a second server with the certificate given, named in the
// playlist by whole URLs.
void HlsOverHttps(Scene& scene, const std::string& segmentCert, const std::string& segmentKey)
{
    scene.trustTestCa = true;
    const std::string source = HlsDirectory("ts");
    const std::string playlists = ScratchPath("hls-https-playlist");
    const std::string segments = ScratchPath("hls-https-segments");
    std::filesystem::create_directories(playlists);
    std::filesystem::create_directories(segments);
    scene.tlsServers.push_back(std::make_unique<TlsFileServer>(segmentCert, segmentKey, segments));
    const TlsFileServer& segmentServer = *scene.tlsServers.back();
    std::string playlist;
    if (source.empty() || !ReadWholeFile(source + "/index.m3u8", playlist)) {
        return;
    }
    std::string rewritten;
    size_t start = 0;
    while (start < playlist.size()) {
        const size_t end = std::min(playlist.find('\n', start), playlist.size());
        const std::string line = playlist.substr(start, end - start);
        if (!line.empty() && line[0] != '#') {
            HttpResponseFile(source + "/" + line, segments, line);
            rewritten += segmentServer.Url("/" + line) + "\n";
        } else {
            rewritten += line + "\n";
        }
        start = end + 1;
    }
    const std::string written = ScratchPath("hls-https-index.m3u8");
    std::ofstream(written, std::ios::binary | std::ios::trunc) << rewritten;
    HttpResponseFile(written, playlists, "index.m3u8");
    scene.tlsServers.push_back(std::make_unique<TlsFileServer>(Pki().goodCert, Pki().goodKey, playlists));
    scene.url = scene.tlsServers.back()->Url("/index.m3u8");
    scene.referenceUrl = scene.url;
}

const Row kRows[] = {
    // Files as a web server has them.
    {"Plain",
     [](Scene& s) {
         HttpServerMode mode = Wav();
         mode.honourRange = false;
         s.ServeWithTwin(mode, kWavPath);
     },
     Expect::Whole},
    {"Ranged", [](Scene& s) { s.ServeWithTwin(Wav(), kWavPath); }, Expect::Whole},
    // A connection reset once, at several offsets: inside what the opening
    // reads, early, late, just before the end; and every 96 KiB, sent as
    // fast as it goes, so that what the player has not read yet when the
    // reset comes is lost in the kernel.
    {"ResetAt1000", [](Scene& s) { s.ServeWithTwin(ResetWav(1000), kWavPath); }, Expect::Whole},
    {"ResetAt200000", [](Scene& s) { s.ServeWithTwin(Fast(ResetWav(200000)), kWavPath); }, Expect::Whole},
    {"ResetAt500000", [](Scene& s) { s.ServeWithTwin(Fast(ResetWav(500000)), kWavPath); }, Expect::Whole},
    {"ResetNearTheEnd", [](Scene& s) { s.ServeWithTwin(Fast(ResetWav(WavBytes() - 2000)), kWavPath); },
     Expect::Whole},
    {"ResetEvery96KiB", [](Scene& s) { s.ServeWithTwin(ResetWav(96 * 1024, 0), kWavPath); }, Expect::Whole},
    // The connection that resumes is reset too, right after its headers,
    // which uses up FFmpeg's own reconnecting under a 4 s time-out.
    {"ResetThenResetAgainAtOnce", [](Scene& s) { s.ServeWithTwin(Fast(ResetWav(200000, 2)), kWavPath); },
     Expect::Whole},
    // A body that ends before its Content-Length, once and on every response.
    {"ShortBodyAt300000", [](Scene& s) { s.ServeWithTwin(Fast(ShortWav(300000)), kWavPath); }, Expect::Whole},
    {"ShortBodyEvery256KiB", [](Scene& s) { s.ServeWithTwin(ShortWav(256 * 1024, 0), kWavPath); },
     Expect::Whole},
    // A connection that goes silent: given up on, and resumed.
    {"StallThenResume", [](Scene& s) { s.ServeWithTwin(Fast(StallWav(300000)), kWavPath); }, Expect::Whole},
    // A server that stops answering new requests after the break.
    {"ResetThenNoAnswer", [](Scene& s) { s.ServeWithTwin(PacedThenNoAnswer(ResetWav(500000)), kWavPath); },
     Expect::GivesUp},
    {"StallThenNoAnswer", [](Scene& s) { s.ServeWithTwin(PacedThenNoAnswer(StallWav(500000)), kWavPath); },
     Expect::GivesUp},
    {"ResetThenNoAnswerDefaultTimeOut",
     [](Scene& s) { s.ServeWithTwin(PacedThenNoAnswer(ResetWav(500000)), kWavPath); }, Expect::GivesUp, 0,
     false, 20},
    {"StopWhileReconnecting",
     [](Scene& s) { s.ServeWithTwin(PacedThenNoAnswer(ResetWav(500000)), kWavPath); }, Expect::StopsPromptly,
     0, false, 20, 1500},
    {"StopWhileStalled", [](Scene& s) { s.ServeWithTwin(PacedThenNoAnswer(StallWav(500000)), kWavPath); },
     Expect::StopsPromptly, 0, false, 20, 1500},
    // Live radio: HTTP/1.0, no length, MP3; ICY metadata every 8000 bytes
    // when asked for, or even unasked; a break that the stream survives.
    {"LiveRadio", [](Scene& s) { s.ServeWithTwin(Radio(false), "/live"); }, Expect::Whole, 1, true},
    {"LiveRadioIcy", [](Scene& s) { s.ServeWithTwin(Radio(true), "/live"); }, Expect::Whole, 1, true},
    {"LiveRadioIcyUnasked", [](Scene& s) { s.ServeWithTwin(Radio(true, true), "/live"); }, Expect::Whole, 1,
     true},
    {"LiveRadioIcyResetOnce",
     [](Scene& s) {
         HttpServerMode mode = Radio(true, true);
         mode.behaviour = HttpServerMode::Behaviour::ResetAfterBytes;
         mode.afterBytes = 30000;
         mode.faultCount = 1;
         s.ServeWithTwin(mode, "/live");
     },
     Expect::PlaysOn, 1, true},
    // A stall where the next byte is a metadata block's length: the stream
    // connects again there, and only the frame cut by the stall is lost.
    {"LiveRadioIcyStallBeforeMetadata",
     [](Scene& s) {
         HttpServerMode mode = Paced(Radio(true, true), 16000, 4);
         mode.behaviour = HttpServerMode::Behaviour::StallAfterBytes;
         mode.afterBytes = 5 * 8000;
         mode.faultCount = 1;
         s.ServeWithTwin(mode, "/live");
     },
     Expect::PlaysOn, 1, true, 4, -1, 0, 2 * 1152},
    // Chunked transfer coding, with and without ranges, and broken.
    {"LengthlessEndsAtTheClose", [](Scene& s) { s.ServeWithTwin(LengthlessMp3(), "/show"); }, Expect::Whole,
     1, true, 4, -1, 1},
    {"LengthlessResetOnce",
     [](Scene& s) {
         HttpServerMode mode = LengthlessMp3();
         mode.behaviour = HttpServerMode::Behaviour::ResetAfterBytes;
         mode.afterBytes = 30000;
         mode.faultCount = 1;
         s.ServeWithTwin(mode, "/show");
     },
     Expect::GoesOnOrEnds, 1, true},
    {"Chunked",
     [](Scene& s) {
         HttpServerMode mode = Wav();
         mode.chunkBytes = 1500;
         s.ServeWithTwin(mode, kWavPath);
     },
     Expect::Whole},
    {"ChunkedWithoutRanges",
     [](Scene& s) {
         HttpServerMode mode = Wav();
         mode.chunkBytes = 1500;
         mode.honourRange = false;
         s.ServeWithTwin(mode, kWavPath);
     },
     Expect::Whole, 0, true},
    {"ChunkedResetAt400000",
     [](Scene& s) {
         HttpServerMode mode = ResetWav(400000);
         mode.chunkBytes = 1500;
         s.ServeWithTwin(mode, kWavPath);
     },
     Expect::Whole},
    // Redirects: 301 to another path, 302 to another port, 307 there; and
    // the same chain with a reset behind it, resumed through the chain.
    {"RedirectChain", [](Scene& s) { RedirectChain(s, Wav()); }, Expect::Whole},
    {"RedirectChainThenReset", [](Scene& s) { RedirectChain(s, Fast(ResetWav(300000))); }, Expect::Whole},
    // Content types that lie about the body.
    {"WavSentAsMpeg", [](Scene& s) { s.ServeWithTwin(WavSentAs("audio/mpeg"), kWavPath); }, Expect::Whole},
    {"WavSentAsHtml", [](Scene& s) { s.ServeWithTwin(WavSentAs("text/html; charset=utf-8"), kWavPath); },
     Expect::Whole},
    {"WavSentAsHlsPlaylist",
     [](Scene& s) { s.ServeWithTwin(WavSentAs("application/vnd.apple.mpegurl"), kWavPath); }, Expect::Whole},
    // A server that ignores Range cannot resume a file where it broke: the
    // player takes up what the server offers, from its first byte again.
    {"IgnoresRangeThenResets",
     [](Scene& s) {
         HttpServerMode mode = Paced(ResetWav(500000));
         mode.honourRange = false;
         s.ServeWithTwin(mode, kWavPath);
     },
     Expect::GoesOnOrEnds},
    // HLS as ffmpeg -f hls makes it; a segment that stalls, one that is
    // missing.
    {"HlsMpegTs", [](Scene& s) { Hls(s, "ts", HttpServerMode()); }, Expect::Whole, 1},
    {"HlsFragmentedMp4", [](Scene& s) { Hls(s, "fmp4", HttpServerMode()); }, Expect::Whole},
    // Segments sent at twice their pace (about 18 KB and 32 KB a second);
    // the fourth stalls after 1000 bytes.
    {"HlsMpegTsStalledSegmentStop", [](Scene& s) { Hls(s, "ts", StalledSegment("/seg3.ts", 18000)); },
     Expect::StopsPromptly, 1, false, 20, 1500},
    {"HlsFragmentedMp4StalledSegmentStop",
     [](Scene& s) { Hls(s, "fmp4", StalledSegment("/seg3.m4s", 32000)); }, Expect::StopsPromptly, 0, false,
     20, 1500},
    {"HlsMpegTsStalledSegment", [](Scene& s) { Hls(s, "ts", StalledSegment("/seg3.ts", 18000)); },
     Expect::GoesOnOrEnds, 1},
    {"HlsMissingSegment",
     [](Scene& s) {
         LoopbackHttpServer& server = s.Serve(HttpServerMode::ServeDirectory(HlsWithoutSegment()));
         s.url = server.Url("/index.m3u8");
         s.referenceUrl = s.Serve(HttpServerMode::ServeDirectory(HlsDirectory("fmp4"))).Url("/index.m3u8");
     },
     Expect::GoesOnOrEnds},
    // HTTPS: a certificate the system's trust store vouches for plays; one
    // it does not know, a self-signed one, one for another name, and a
    // redirect from http:// to a self-signed server are refused.
    {"HttpsTrusted",
     [](Scene& s) {
         s.trustTestCa = true;
         Https(s, Pki().goodCert, Pki().goodKey);
     },
     Expect::Whole},
    {"HttpsWrongName",
     [](Scene& s) {
         s.trustTestCa = true;
         Https(s, Pki().wrongNameCert, Pki().wrongNameKey);
     },
     Expect::Refused},
    {"HlsOverHttpsTrusted", [](Scene& s) { HlsOverHttps(s, Pki().goodCert, Pki().goodKey); }, Expect::Whole,
     1},
    {"HlsSegmentsFromAWrongNameServer",
     [](Scene& s) { HlsOverHttps(s, Pki().wrongNameCert, Pki().wrongNameKey); }, Expect::Refused},
    {"HttpsUnknownCa", [](Scene& s) { Https(s, Pki().goodCert, Pki().goodKey); }, Expect::Refused},
    {"HttpsSelfSigned", [](Scene& s) { Https(s, Pki().selfSignedCert, Pki().selfSignedKey); },
     Expect::Refused},
    {"RedirectToHttpsSelfSigned",
     [](Scene& s) {
         Https(s, Pki().selfSignedCert, Pki().selfSignedKey);
         HttpServerMode mode = HttpServerMode::NotFound();
         mode.redirects = {{"/start", 302, s.url}};
         s.url = s.Serve(mode).Url("/start");
     },
     Expect::Refused},
};

void Report(const Row& row, const Scene& scene, const RunResult& run, const Heard& heard)
{
    if (scene.faulty != nullptr) {
        // Each request with the byte it asked for and its time after Play.
        std::printf("[ %s ] requests:", row.name);
        for (const auto& request : scene.faulty->Requests()) {
            std::printf(" %s", request.path.c_str());
            if (request.rangeStart > 0) {
                std::printf("@%lld", static_cast<long long>(request.rangeStart));
            }
            std::printf("(%+.2f s)", std::chrono::duration<double>(request.at - run.played).count());
        }
        std::printf("; %d faults, the first %+.2f s\n", scene.faulty->FaultsMade(),
                    run.faultSeen ? std::chrono::duration<double>(run.fault - run.played).count() : 0.0);
    }
    std::printf(
        "[ %s ] open %d in %.2f s, total %d ms, %zu samples out, audible %zu of %zu frames from frame %zu, "
        "run %zu, max diff %d, ends %d/%d, play to end %.2f s, states",
        row.name, run.openResult, run.openSeconds, run.totalTimeMs, run.output.size(), heard.audibleFrames,
        heard.referenceFrames, heard.startFrame, heard.runFrames, heard.maxDiff, run.eosCount,
        run.eosCountLater, run.playToEndSeconds);
    for (int state : run.states) {
        std::printf(" %d", state);
    }
    std::printf("\n");
}

void CheckRun(const Row& row, const Scene* scene, const RunOptions& options, const RunResult& run,
              const Heard& heard, const std::vector<int16_t>& reference);

// Plays the row once and checks it. A quiet run reports what it saw only
// when a check failed.
void PlayAndCheck(const Row& row, Scene& scene, const std::vector<int16_t>& reference, bool quiet = false)
{
    RunOptions options;
    options.lateEndWaitMs = quiet ? 100 : 500;
    options.openTimeoutSeconds = row.openTimeoutSeconds;
    options.stopAfterFaultMs = row.stopAfterFaultMs;
    options.sampleAfterFault = row.expect == Expect::GivesUp;
    // Waits fill the capture with silence at the device's pace: slow it.
    const bool waits = row.expect == Expect::GivesUp || row.expect == Expect::StopsPromptly ||
                       row.expect == Expect::GoesOnOrEnds;
    options.diskDelayMs = waits ? 10 : 0;
    options.endLimitSeconds = 3 * row.openTimeoutSeconds + 30;
    const RunResult run = PlayUrl(scene.url, options, scene.faulty);
    const Heard heard = CompareHeard(run.output, reference, row.tolerance, kMaxMutedFrames);
    if (!quiet) {
        Report(row, scene, run, heard);
    }
    const bool failedBefore = ::testing::Test::HasFailure();
    CheckRun(row, &scene, options, run, heard, reference);
    if (quiet && !failedBefore && ::testing::Test::HasFailure()) {
        Report(row, scene, run, heard);
    }
}

void CheckRun(const Row& row, const Scene* scene, const RunOptions& options, const RunResult& run,
              const Heard& heard, const std::vector<int16_t>& reference)
{
    if (row.expect == Expect::Refused) {
        EXPECT_EQ(run.openResult, PLAYER_ERR_MEDIA);
        EXPECT_TRUE(run.states.empty()) << "a refused open reports nothing";
        return;
    }
    EXPECT_EQ(run.openResult, PLAYER_OK);
    if (run.openResult != PLAYER_OK) {
        return;
    }
    if (row.unknownDuration) {
        EXPECT_EQ(run.totalTimeMs, kUnknownTotalTimeMs)
            << "a source of unknown duration gives what the marker divides to";
    } else {
        EXPECT_GT(run.totalTimeMs, 0);
    }
    EXPECT_TRUE(heard.found) << "the start of what was heard is not in the reference";
    EXPECT_EQ(run.eosCountLater, run.eosCount) << "an end of stream after the close";
    if (options.stopAfterFaultMs >= 0 || options.sampleAfterFault) {
        EXPECT_TRUE(run.faultSeen) << "the server's fault never came";
        if (!run.faultSeen) {
            return;
        }
    }

    if (row.maxRequests > 0 && scene != nullptr && scene->faulty != nullptr) {
        const auto requests = scene->faulty->Requests();
        EXPECT_LE(requests.size(), static_cast<size_t>(row.maxRequests)) << "the source was asked again";
        if (!requests.empty() && requests.back().closed.time_since_epoch().count() != 0 && run.eosCount > 0) {
            std::printf("[ %s ] %zu requests; the end of stream %.3f s after the server's close\n", row.name,
                        requests.size(),
                        std::chrono::duration<double>(run.ended - requests.back().closed).count());
        }
    }

    switch (row.expect) {
    case Expect::Whole:
        EXPECT_EQ(run.eosCount, 1);
        EXPECT_TRUE(heard.Whole()) << "heard " << heard.runFrames
                                   << " frames in one run from reference frame " << heard.startFrame
                                   << ", of " << heard.audibleFrames << " audible; the reference has "
                                   << heard.referenceFrames;
        break;
    case Expect::PlaysOn: {
        EXPECT_EQ(run.eosCount, 1);
        EXPECT_GE(heard.runFrames, 4410u) << "the start is heard";
        EXPECT_TRUE(EndsLikeReference(run.output, reference, row.tolerance, 4410)) << "the end is heard";
        EXPECT_LE(heard.audibleFrames, heard.referenceFrames - heard.startFrame) << "nothing is heard twice";
        if (row.maxFramesLost >= 0) {
            EXPECT_GE(heard.audibleFrames + row.maxFramesLost, heard.referenceFrames - heard.startFrame)
                << "more is lost than the break cut";
        }
        break;
    }
    case Expect::GivesUp: {
        EXPECT_EQ(run.eosCount, 1);
        EXPECT_GE(heard.runFrames, 4410u) << "the start is heard";
        EXPECT_EQ(heard.runFrames, heard.audibleFrames) << "nothing but the start is heard";
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(run.stateWaiting[i], PLAYER_STATE_PLAYING) << "while it waits, " << i + 1 << " s in";
        }
        EXPECT_EQ(run.playTimeWaiting[0], run.playTimeWaiting[1])
            << "the play time stands still while it waits";
        const double waited = std::chrono::duration<double>(run.ended - run.fault).count();
        std::printf("[ %s ] the end came %.2f s after the fault (time-out %d s)\n", row.name, waited,
                    row.openTimeoutSeconds);
        EXPECT_GE(waited, row.openTimeoutSeconds - 1.0) << "gave up before the time-out had passed";
        EXPECT_LE(waited, 3.0 * row.openTimeoutSeconds + 5.0) << "went on trying long after the time-out";
        break;
    }
    case Expect::StopsPromptly:
        std::printf("[ %s ] Stop took %.3f s (result %d), Close %.3f s\n", row.name, run.stopSeconds,
                    run.stopResult, run.closeSeconds);
        EXPECT_LT(run.stopSeconds, 1.5) << "Stop waited for the source";
        EXPECT_LT(run.closeSeconds, 1.5) << "Close waited for the source";
        EXPECT_EQ(run.eosCount, 0);
        EXPECT_GE(heard.runFrames, 4410u) << "the start is heard";
        break;
    case Expect::GoesOnOrEnds:
        EXPECT_EQ(run.eosCount, 1) << "it must end, once";
        EXPECT_GE(heard.runFrames, 4410u) << "the start is heard";
        break;
    case Expect::Refused:
        break;
    }
}

// Builds the scene; false (the test skipped or failed) when it cannot be.
bool Build(const Row& row, Scene& scene)
{
    row.build(scene);
    if (scene.trustTestCa) {
        std::string why;
        if (!TrustOnlyForThisProcess(Pki().caCert, why)) {
            std::printf("[ %s ] cannot trust the test CA for this process alone: %s\n", row.name,
                        why.c_str());
            return false;
        }
    }
    for (const auto& tls : scene.tlsServers) {
        if (!tls->Running()) {
            ADD_FAILURE() << "openssl s_server did not start";
            return false;
        }
    }
    return !scene.url.empty();
}

class NetworkSource : public ::testing::TestWithParam<Row> {};

TEST_P(NetworkSource, PlaysAsExpected)
{
    const Row& row = GetParam();
    Scene scene;
    if (!Build(row, scene)) {
        if (scene.trustTestCa) {
            GTEST_SKIP()
                << "the test CA cannot be trusted for this process alone (root and a mount namespace are "
                   "needed)";
        }
        FAIL() << "the row's servers could not be set up";
    }
    // ffmpeg checks no certificate: a server refused by the player must
    // still be one that serves the file.
    const std::vector<int16_t> reference = FfmpegReferencePcm(scene.referenceUrl);
    ASSERT_FALSE(reference.empty()) << "ffmpeg could not decode " << scene.referenceUrl;
    PlayAndCheck(row, scene, reference);
}

INSTANTIATE_TEST_SUITE_P(Forms, NetworkSource, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             return std::string(row.param.name);
                         });

// The rows that break a connection, 50 times each on fresh servers.
class NetworkSourceRepeated : public ::testing::TestWithParam<Row> {};

TEST_P(NetworkSourceRepeated, FiftyTimes)
{
    const Row& row = GetParam();
    std::vector<int16_t> reference;
    for (int run = 1; run <= 50; ++run) {
        Scene scene;
        ASSERT_TRUE(Build(row, scene));
        if (reference.empty()) {
            reference = FfmpegReferencePcm(scene.referenceUrl);
            ASSERT_FALSE(reference.empty()) << "ffmpeg could not decode " << scene.referenceUrl;
        }
        PlayAndCheck(row, scene, reference, true);
        if (HasFailure()) {
            FAIL() << "run " << run << " of 50";
        }
    }
}

std::vector<Row> BreakingRows()
{
    std::vector<Row> rows;
    for (const Row& row : kRows) {
        const std::string name = row.name;
        if (name.rfind("Reset", 0) == 0 && row.expect == Expect::Whole) {
            rows.push_back(row);
        } else if (name.rfind("ShortBody", 0) == 0 || name == "ChunkedResetAt400000" ||
                   name == "RedirectChainThenReset") {
            rows.push_back(row);
        }
    }
    return rows;
}

INSTANTIATE_TEST_SUITE_P(Breaks, NetworkSourceRepeated, ::testing::ValuesIn(BreakingRows()),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             return std::string(row.param.name);
                         });

// Servers that fail at once, every time they are asked. The player asks a
// few times a second at most, and gives up about when its time-out has
// passed since it last heard from the source.
struct FailingServer {
    const char* name;
    HttpServerMode (*mode)();
    bool opens; // the fault comes after the open, with some audio
};
void PrintTo(const FailingServer& server, std::ostream* out)
{
    *out << server.name;
}

// A few KiB of bytes that are no media.
std::string Garbage()
{
    const std::string path = ScratchPath("garbage.bin");
    std::ofstream out(path, std::ios::binary);
    uint32_t value = 12345;
    for (int i = 0; i < 4096; ++i) {
        value = value * 1103515245u + 12345u;
        out.put(static_cast<char>(value >> 24));
    }
    return path;
}

const FailingServer kFailingServers[] = {
    {"NotHttp",
     [] {
         HttpServerMode mode = HttpServerMode::ServeFile(Garbage());
         mode.lengthless = true;
         mode.statusLine = "SOURCETABLE 200 OK";
         return mode;
     },
     false},
    {"LiveResetsEveryConnection",
     [] {
         HttpServerMode mode = Radio(false);
         mode.behaviour = HttpServerMode::Behaviour::ResetAfterBytes;
         mode.afterBytes = 30000;
         mode.faultCount = 1000;
         return mode;
     },
     true},
    {"RangedResetsEveryConnection", [] { return ResetWav(200000, 1000); }, true},
};

class FailingAtOnce : public ::testing::TestWithParam<FailingServer> {};

TEST_P(FailingAtOnce, IsAskedAFewTimesASecondUntilTheTimeOut)
{
    constexpr int kTimeoutSeconds = 5;
    const FailingServer& row = GetParam();
    LoopbackHttpServer server(row.mode());
    RunOptions options;
    options.openTimeoutSeconds = kTimeoutSeconds;
    options.lateEndWaitMs = 100;
    const auto started = Clock::now();
    const RunResult run = PlayUrl(server.Url("/source"), options, &server);
    const auto given = run.openResult != PLAYER_OK
                           ? started + std::chrono::milliseconds(static_cast<int>(run.openSeconds * 1000))
                           : run.ended;
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    // From the first request that failed: the open's for a server that
    // fails from the start, else the one that broke the stream.
    const auto from = row.opens && run.faultSeen ? run.fault : requests.front().at;
    int failing = 0;
    int mostInASecond = 0;
    for (const auto& request : requests) {
        if (request.at < from) {
            continue;
        }
        ++failing;
        const int inSecond =
            static_cast<int>(std::count_if(requests.begin(), requests.end(), [&](const auto& r) {
                return r.at >= request.at && r.at < request.at + std::chrono::seconds(1);
            }));
        mostInASecond = std::max(mostInASecond, inSecond);
    }
    const double span = std::chrono::duration<double>(given - from).count();
    std::printf("[ %s ] open %d in %.2f s; %d requests in %.2f s from the first failure (%.1f a second, at "
                "most %d in one second); ends %d\n",
                row.name, run.openResult, run.openSeconds, failing, span, span > 0 ? failing / span : 0.0,
                mostInASecond, run.eosCount);
    for (const auto& request : requests) {
        std::printf(" %+.2f", std::chrono::duration<double>(request.at - from).count());
    }
    std::printf("\n");
    // Each attempt may bring FFmpeg's own retry of a connection that fails
    // at once; the attempts themselves come 0.25, 0.5, 1, 2 s apart.
    EXPECT_LE(mostInASecond, 6) << "reconnects are not paced";
    if (row.opens) {
        ASSERT_EQ(run.openResult, PLAYER_OK);
        EXPECT_EQ(run.eosCount, 1) << "the stream ends once it is given up on";
        EXPECT_GE(span, kTimeoutSeconds - 1.0) << "given up before the time-out";
        EXPECT_LE(span, 3.0 * kTimeoutSeconds) << "given up long after the time-out";
    } else {
        EXPECT_EQ(run.openResult, PLAYER_ERR_MEDIA);
    }
}

INSTANTIATE_TEST_SUITE_P(Servers, FailingAtOnce, ::testing::ValuesIn(kFailingServers),
                         [](const ::testing::TestParamInfo<FailingServer>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
} // namespace velqo_test
