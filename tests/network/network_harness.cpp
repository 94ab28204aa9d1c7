/*
 * Makes the media, certificates and servers that the network tests play from, plays a URL through
 * the player into a captured PCM file, and judges what was heard against a reference. Media and
 * certificates are made at their first use and kept in function statics, so later tests in the
 * process share them. PlayUrl drives a player from open to destroy and returns timings, states and
 * samples; CompareHeard and EndsLikeReference then take those samples. For HTTPS, the response
 * file has to be in the served directory before a client asks for it, and the test CA must be made
 * before it is mounted over the system's trust store.
 */
#include "network/network_harness.h"

#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <system_error>
#include <thread>

#include "command.h"
#include "disk_audio.h"
#include "files.h"
#include "media.h"
#include "must_return_within.h"
#include "player_events.h"
#include "scratch.h"

namespace velqo_test {
namespace {

using Clock = std::chrono::steady_clock;

// The ramp of the tests, 4 s of it.
FfmpegArgs RampInput()
{
    // Tests cut transfers of this audio at byte offsets, so its length matters: 4 s at 176400
    // bytes a second is about 705600 bytes, which leaves room for a stall at 500000.
    return PositionSignalInput(4);
}

// Drops frames with both channels at zero, wherever they are, so that silence put in by the device
// or a gap does not shift a comparison. The samples 0, 0, 5, -5, 0, 3 give the frames (5, -5) and
// (0, 3).
std::vector<std::pair<int16_t, int16_t>> AudibleFrames(const std::vector<int16_t>& samples)
{
    std::vector<std::pair<int16_t, int16_t>> frames;
    frames.reserve(samples.size() / 2);
    // The test on i + 1 leaves out a last sample that has no partner.
    for (size_t i = 0; i + 1 < samples.size(); i += 2) {
        if (samples[i] != 0 || samples[i + 1] != 0) {
            frames.emplace_back(samples[i], samples[i + 1]);
        }
    }
    return frames;
}

// The larger of the two channels' differences. The samples are promoted to int before the
// subtraction, so even 32767 against -32768 gives 65535 without overflow.
int FrameDiff(const std::pair<int16_t, int16_t>& a, const std::pair<int16_t, int16_t>& b)
{
    return std::max(std::abs(a.first - b.first), std::abs(a.second - b.second));
}

} // namespace

const std::string& RampWav()
{
    static const std::string path = MakeMedia("ramp.wav", RampInput(), {"-c:a", "pcm_s16le"});
    return path;
}

const std::string& RadioMp3()
{
    // Without the Xing header the file does not announce its length in a first frame, as suits a
    // stream served as live radio.
    static const std::string path =
        MakeMedia("radio.mp3", RampInput(), {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"});
    return path;
}

std::string HlsDirectory(const std::string& kind, int seconds)
{
    // The length is part of the name unless it is 4, so that playlists of different lengths do not
    // overwrite each other: "ts" gives hls-ts for 4 s and hls-ts-10 for 10 s.
    const std::string directory = "hls-" + kind + (seconds == 4 ? "" : "-" + std::to_string(seconds));
    // Any kind other than "ts" gets the fragmented MP4 form.
    const bool mpegTs = kind == "ts";
    // AAC in MPEG-TS segments, or FLAC in fragmented MP4 ones after an init
    // segment. The AAC has no noise substitution, whose noise would differ
    // from ffmpeg's decoding after a decoder is flushed to play it again.
    FfmpegArgs encoding =
        mpegTs ? FfmpegArgs({"-c:a", "aac", "-aac_pns", "0", "-b:a", "128k", "-hls_segment_type", "mpegts"})
               : FfmpegArgs({"-c:a", "flac", "-sample_fmt", "s16", "-strict", "-2", "-hls_segment_type",
                             "fmp4", "-hls_fmp4_init_filename", "init.mp4"});
    // ffmpeg itself fills in %d with the segment's number. The segments go beside index.m3u8, so
    // that one served directory holds the whole stream.
    const std::string segments = ScratchPath(directory + (mpegTs ? "/seg%d.ts" : "/seg%d.m4s"));
    encoding.insert(encoding.end(), {"-hls_segment_filename", segments, "-f", "hls", "-hls_time", "1",
                                     "-hls_playlist_type", "vod"});
    // The caller gets the directory to serve, not the playlist's path, and an empty string when
    // the media could not be made.
    return MakeMedia(directory + "/index.m3u8", PositionSignalInput(seconds), encoding).empty()
               ? ""
               : ScratchPath(directory);
}

const TestPki& Pki()
{
    // Three server certificates, each for one outcome: "good" has the right address and the CA's
    // signature, "wrongname" the signature but another name, and the self-signed one the right
    // address but no CA behind it.
    static const TestPki pki = [] {
        TestPki made;
        const std::string dir = ScratchPath("pki");
        // openssl req with a new unencrypted key on the P-256 curve, then more.
        auto requestWithNewKey = [](std::initializer_list<std::string> more) {
            CommandWords words = {
                "openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"};
            words.insert(words.end(), more);
            return words;
        };
        made.caCert = dir + "/ca.pem";
        const std::string caKey = dir + "/ca.key";
        std::error_code failed;
        std::filesystem::create_directories(dir, failed);
        // From here on ok short-circuits: after the first failure no further openssl command is
        // run.
        bool ok = !dir.empty() && !failed &&
                  RunCommandQuietly(requestWithNewKey({"-x509", "-keyout", caKey, "-out", made.caCert,
                                                       "-days", "2", "-subj", "/CN=Velqo throwaway test CA",
                                                       "-addext", "basicConstraints=critical,CA:TRUE",
                                                       "-addext", "keyUsage=critical,keyCertSign,cRLSign"}));
        // A certificate signed by the CA, for the given subject alternative name.
        auto signedFor = [&](const std::string& name, const std::string& san, std::string& cert,
                             std::string& key) {
            cert = dir + "/" + name + ".pem";
            key = dir + "/" + name + ".key";
            const std::string request = dir + "/" + name + ".csr";
            const std::string extensions = dir + "/" + name + ".ext";
            // The temporary stream closes at the end of this statement, so the extensions are on
            // disk before openssl reads them below.
            std::ofstream(extensions) << "subjectAltName=" << san << "\nbasicConstraints=CA:FALSE\n";
            return RunCommandQuietly(requestWithNewKey(
                       {"-new", "-keyout", key, "-out", request, "-subj", "/CN=" + name})) &&
                   RunCommandQuietly({"openssl", "x509", "-req", "-in", request, "-CA", made.caCert, "-CAkey",
                                      caKey, "-CAcreateserial", "-days", "2", "-extfile", extensions, "-out",
                                      cert});
        };
        ok = ok && signedFor("good", "IP:127.0.0.1", made.goodCert, made.goodKey) &&
             signedFor("wrongname", "DNS:elsewhere.invalid", made.wrongNameCert, made.wrongNameKey);
        made.selfSignedCert = dir + "/self.pem";
        made.selfSignedKey = dir + "/self.key";
        ok = ok && RunCommandQuietly(requestWithNewKey(
                       {"-x509", "-keyout", made.selfSignedKey, "-out", made.selfSignedCert, "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"}));
        if (!ok) {
            std::fprintf(stderr, "could not make the test certificates with openssl\n");
            // All paths are emptied together, even those of files that were made. TlsFileServer
            // and TrustOnlyForThisProcess test for an empty path and then give up early.
            made = TestPki{};
        }
        return made;
    }();
    return pki;
}

TlsFileServer::TlsFileServer(const std::string& cert, const std::string& key, const std::string& directory)
{
    static int serial = 0;
    // Each server logs to a file of its own, since the port is read from the log and an older
    // server's line would give the wrong one.
    const std::string log = ScratchPath("s_server-" + std::to_string(++serial) + ".log");
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> words = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-HTTP", "-cert",
                                      cert,      "-key",     key};
    std::vector<char*> argv;
    for (auto& word : words) {
        // argv points into the strings of words, which must not be changed or moved until execvp
        // has used them.
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0 || cert.empty()) {
        return;
    }
    pid_ = fork();
    if (pid_ == 0) {
        // Linux sends this signal when the thread that forked ends, so the server has to be
        // created on a thread that outlives its use.
        prctl(PR_SET_PDEATHSIG, SIGKILL); // it goes with the test process
        if (chdir(directory.c_str()) != 0) {
            _exit(127);
        }
        // The copies made by dup2 lack the close-on-exec flag, so they stay open in openssl while
        // the originals close.
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execvp("openssl", argv.data());
        // Reached only if execvp fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    close(out);
    close(in);
    if (pid_ < 0) {
        return;
    }
    // It prints "ACCEPT 127.0.0.1:PORT" once it listens.
    WaitUntil(
        [&] {
            std::ifstream text(log);
            std::string word;
            while (text >> word) {
                const size_t colon = word.rfind(':');
                if (word.rfind("127.0.0.1:", 0) == 0 && colon != std::string::npos) {
                    port_ = std::atoi(word.c_str() + colon + 1);
                }
            }
            return port_ != 0;
        },
        std::chrono::seconds(10));
}

TlsFileServer::~TlsFileServer()
{
    // A failed fork leaves -1 here, and kill with -1 would signal every process it is allowed to
    // reach. Waiting for the child afterwards leaves no zombie behind.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string TlsFileServer::Url(const std::string& path) const
{
    return "https://127.0.0.1:" + std::to_string(port_) + path;
}

bool HttpResponseFile(const std::string& file, const std::string& directory, const std::string& name)
{
    std::string body;
    const bool read = ReadWholeFile(file, body);
    std::ofstream out(directory + "/" + name, std::ios::binary | std::ios::trunc);
    out << "HTTP/1.0 200 OK\r\nContent-Type: audio/wav\r\nContent-Length: " << body.size() << "\r\n\r\n"
        << body;
    return read && !body.empty() && out.good();
}

// Needs the privilege to create a mount namespace. The new namespace belongs to the calling thread
// and to threads it starts later, so call this before starting the threads that are to trust the
// CA. On failure, why tells which step refused.
bool TrustOnlyForThisProcess(const std::string& caCert, std::string& why)
{
    const char* store = "/etc/ssl/certs/ca-certificates.crt";
    struct stat info {};
    if (caCert.empty()) {
        why = "no test CA";
        return false;
    }
    // A bind mount needs an existing target, so a system that keeps its store elsewhere is told
    // apart here.
    if (stat(store, &info) != 0) {
        why = std::string("no system trust store at ") + store;
        return false;
    }
    if (unshare(CLONE_NEWNS) != 0) {
        why = std::string("unshare(CLONE_NEWNS): ") + std::strerror(errno);
        return false;
    }
    // Private first, so that the bind mount below stays in this namespace
    // and never reaches the machine's own.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        why = std::string("making the mounts private: ") + std::strerror(errno);
        return false;
    }
    if (mount(caCert.c_str(), store, nullptr, MS_BIND, nullptr) != 0) {
        why = std::string("bind mount over the trust store: ") + std::strerror(errno);
        return false;
    }
    return true;
}

RunResult PlayUrl(const std::string& url, const RunOptions& options, const LoopbackHttpServer* server)
{
    const std::string capture = NewCaptureFile();
    RunResult result;
    PlayerHandle player = CreatePlayer();
    if (player == nullptr) {
        result.openResult = PLAYER_ERR_STATE;
        return result;
    }
    Recorder& events = NewRecorder();
    events.Attach(player);
    PlayerSetVolume(player, 128);
    PlayerSetPreloadBufferSize(player, options.preloadKiB);
    // The device is set before the open, because it is the open that takes the audio device.
    UseDiskAudio(capture, options.diskDelayMs);

    const auto opening = Clock::now();
    MustReturnWithin(std::chrono::seconds(options.openTimeoutSeconds + 30), "PlayerOpenWithTimeout", [&] {
        result.openResult = PlayerOpenWithTimeout(player, url.c_str(), options.openTimeoutSeconds);
    });
    result.openSeconds = SecondsSince(opening);
    if (result.openResult == PLAYER_OK) {
        PlayerGetTotalTime(player, &result.totalTimeMs);
        result.played = Clock::now();
        PlayerPlay(player);
        const bool watchFault =
            server != nullptr && (options.stopAfterFaultMs >= 0 || options.sampleAfterFault);
        if (watchFault) {
            // If no fault comes within the limit, the sampling and the stop are both skipped and
            // the run waits for the stream's end instead.
            result.faultSeen = WaitUntil([server] { return server->FaultsMade() > 0; },
                                         std::chrono::seconds(options.endLimitSeconds));
            result.fault = server->LastFaultTime();
        }
        if (watchFault && result.faultSeen && options.sampleAfterFault) {
            for (int i = 0; i < 2; ++i) {
                // Sampled 1 s and 2 s after the fault itself, not after it was noticed, so the
                // delay of polling does not add up.
                std::this_thread::sleep_until(result.fault + std::chrono::seconds(i + 1));
                PlayerGetState(player, &result.stateWaiting[i]);
                PlayerGetPlayTime(player, &result.playTimeWaiting[i]);
            }
        }
        if (watchFault && result.faultSeen && options.stopAfterFaultMs >= 0) {
            // Returns at once if that moment has passed: with sampling on, a stop asked for at
            // 1500 ms comes just after the sample at 2 s.
            std::this_thread::sleep_until(result.fault + std::chrono::milliseconds(options.stopAfterFaultMs));
            const auto stopping = Clock::now();
            MustReturnWithin(std::chrono::seconds(30), "PlayerStop",
                             [&] { result.stopResult = PlayerStop(player); });
            result.stopSeconds = SecondsSince(stopping);
        } else if (events.WaitForEos(1, std::chrono::seconds(options.endLimitSeconds))) {
            result.ended = Clock::now();
            result.playToEndSeconds = std::chrono::duration<double>(result.ended - result.played).count();
        }
        const auto closing = Clock::now();
        MustReturnWithin(std::chrono::seconds(30), "PlayerClose", [&] { PlayerClose(player); });
        result.closeSeconds = SecondsSince(closing);
        result.eosCount = events.EosCount();
        // The end is counted right after the close and again after a pause, so that a callback
        // arriving late shows as a difference between the two counts.
        std::this_thread::sleep_for(std::chrono::milliseconds(options.lateEndWaitMs));
        result.eosCountLater = events.EosCount();
    }
    result.states = events.States();
    MustReturnWithin(std::chrono::seconds(30), "PlayerDestroyHandle", [&] { PlayerDestroyHandle(player); });
    // Read only after the player is destroyed, when it no longer writes to the capture.
    result.output = ReadPcmS16(capture);
    std::remove(capture.c_str());
    return result;
}

Heard CompareHeard(const std::vector<int16_t>& output, const std::vector<int16_t>& reference, int tolerance,
                   size_t searchFrames)
{
    const auto heard = AudibleFrames(output);
    const auto wanted = AudibleFrames(reference);
    Heard result;
    result.audibleFrames = heard.size();
    result.referenceFrames = wanted.size();
    if (heard.empty() || wanted.empty()) {
        return result;
    }
    // The first 2048 audible frames, or all of them if fewer, must match the reference from one
    // start position. A reference shorter than this probe is not searched at all, and found stays
    // false.
    const size_t probe = std::min<size_t>(heard.size(), 2048);
    for (size_t start = 0; start <= searchFrames && start + probe <= wanted.size(); ++start) {
        bool close = true;
        for (size_t i = 0; i < probe && close; ++i) {
            close = FrameDiff(heard[i], wanted[start + i]) <= tolerance;
        }
        if (close) {
            result.found = true;
            result.startFrame = start;
            break;
        }
    }
    if (!result.found) {
        return result;
    }
    // Counts again from the start found, so the run includes the probe. It ends at the first frame
    // beyond the tolerance, without trying to realign; maxDiff therefore covers matching frames
    // only and does not exceed the tolerance.
    size_t run = 0;
    while (run < heard.size() && result.startFrame + run < wanted.size()) {
        const int diff = FrameDiff(heard[run], wanted[result.startFrame + run]);
        if (diff > tolerance) {
            break;
        }
        result.maxDiff = std::max(result.maxDiff, diff);
        ++run;
    }
    result.runFrames = run;
    return result;
}

bool EndsLikeReference(const std::vector<int16_t>& output, const std::vector<int16_t>& reference,
                       int tolerance, size_t tailFrames)
{
    // The tails are aligned on their last audible frame, and silent frames
    // inside them are compared too: a decoder that resynchronised mid-stream
    // may round a near-silent frame of the reference to silence.
    auto audibleEnd = [](const std::vector<int16_t>& samples) {
        // Gives the number of frames up to and including the last audible one: 0, 0, 7, 7, 0, 0 is
        // three frames and gives 2, and pure silence gives 0.
        size_t end = samples.size() / 2;
        while (end > 0 && samples[2 * end - 2] == 0 && samples[2 * end - 1] == 0) {
            --end;
        }
        return end;
    };
    const size_t heardEnd = audibleEnd(output);
    const size_t wantedEnd = audibleEnd(reference);
    // Too little audio on either side counts as a mismatch, and this also keeps the indices below
    // from going under zero.
    if (heardEnd < tailFrames || wantedEnd < tailFrames) {
        return false;
    }
    for (size_t i = 1; i <= tailFrames; ++i) {
        const size_t heard = heardEnd - i;
        const size_t wanted = wantedEnd - i;
        if (FrameDiff({output[2 * heard], output[2 * heard + 1]},
                      {reference[2 * wanted], reference[2 * wanted + 1]}) > tolerance) {
            return false;
        }
    }
    return true;
}

} // namespace velqo_test
