// network_harness.h - what the network source tests share: media made at
// test time, a TLS front for the loopback server (openssl s_server), a trust
// store of the test's own for this process only, one player run captured
// on SDL's disk driver, and the comparison of what was heard with FFmpeg's
// own decoding.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "loopback_http_server.h"
#include "velqo_player.h"

namespace velqo_test {

// Media, made with the ffmpeg command on first use (once per process) in
// the scratch directory; each returns its path, or "" when it could not be
// made.
//   RampWav       PCM s16 stereo 44100 Hz, 4 s: the left channel counts
//                 frames (every value once per 65536 frames), the right is a
//                 1000 Hz tone that never reaches 0, so no frame is silent,
//                 each is in the output at most once, and a lost or doubled
//                 frame shows.
//   RadioMp3      MP3 CBR 128 kb/s stereo 44100 Hz, 4 s, the same signal,
//                 without a Xing header (a stream as a radio sends it).
//   HlsDirectory  "ts": ffmpeg -f hls, AAC in MPEG-TS segments of about
//                 1 s; "fmp4": FLAC in fragmented MP4 segments with an init
//                 segment. The playlist is index.m3u8; segments are
//                 seg0.{ts,m4s}, seg1, ...; seconds long (the same signal).
const std::string& RampWav();
const std::string& RadioMp3();
std::string HlsDirectory(const std::string& kind, int seconds = 4);

// Certificates made with the openssl command, once per process: a
// throwaway CA, a server certificate it signed for IP 127.0.0.1, one it
// signed for another name, and a self-signed one for 127.0.0.1.
struct TestPki {
    std::string caCert;
    std::string goodCert, goodKey;
    std::string wrongNameCert, wrongNameKey;
    std::string selfSignedCert, selfSignedKey;
};
const TestPki& Pki();

// openssl s_server -HTTP on 127.0.0.1 with the given certificate, serving
// the files of a directory, each of which holds a whole HTTP response,
// headers included (see HttpResponseFile). No ranges; one request a
// connection.
class TlsFileServer {
  public:
    TlsFileServer(const std::string& cert, const std::string& key, const std::string& directory);
    ~TlsFileServer();
    TlsFileServer(const TlsFileServer&) = delete;
    TlsFileServer& operator=(const TlsFileServer&) = delete;

    bool Running() const { return port_ > 0; }
    std::string Url(const std::string& path) const;

  private:
    pid_t pid_ = -1;
    int port_ = 0;
};

// Writes directory/name: an "HTTP/1.0 200 OK" response with Content-Type
// and Content-Length, then the bytes of file, for TlsFileServer. Returns
// false when it cannot.
bool HttpResponseFile(const std::string& file, const std::string& directory, const std::string& name);

// Makes this process (and what it starts from now on) see a system trust
// store holding nothing but caCert, in a mount namespace of its own, so that
// the machine's trust store stays as it is. Call it before any thread of
// the test is started. False, with the reason, when that cannot be done
// (not root, no namespaces, no system store to cover).
bool TrustOnlyForThisProcess(const std::string& caCert, std::string& why);

// One player run of one URL on the disk driver.
struct RunOptions {
    int openTimeoutSeconds = 20;
    int diskDelayMs = 0; // SDL_DISKAUDIODELAY: 0 as fast as it goes
    int preloadKiB = 1024;
    // How long to wait for the end of the stream after Play (a guard
    // against hangs; the run ends earlier with the end or a stop).
    int endLimitSeconds = 60;
    // Not negative: PlayerStop this long after the server's first fault,
    // and PlayerClose right after it; both are timed.
    int stopAfterFaultMs = -1;
    // Looks at the state and the play time 1 s and 2 s after the server's
    // first fault (while the player waits for the source).
    bool sampleAfterFault = false;
    // How long after the close a late end of stream is waited for.
    int lateEndWaitMs = 500;
};
struct RunResult {
    int openResult = 0;
    int totalTimeMs = -1;         // PlayerGetTotalTime after the open
    double openSeconds = -1;      // how long the open took
    std::vector<int16_t> output;  // the whole device stream
    int eosCount = 0;             // at the close
    int eosCountLater = 0;        // lateEndWaitMs after the close
    double playToEndSeconds = -1; // from Play to the end of stream, or -1
    std::chrono::steady_clock::time_point played;
    std::chrono::steady_clock::time_point ended; // the end of stream arrived
    double stopSeconds = -1;                     // how long PlayerStop took (stopAfterFaultMs)
    double closeSeconds = -1;                    // how long PlayerClose took
    int stopResult = 0;
    std::vector<int> states;
    // sampleAfterFault: state and play time 1 s and 2 s after the fault.
    int stateWaiting[2] = {-1, -1};
    int playTimeWaiting[2] = {-1, -1};
    bool faultSeen = false;                      // the server watched made its fault
    std::chrono::steady_clock::time_point fault; // the server's first fault
};
// Opens url and plays it until the end of stream (or the stop), then closes
// the player. A server given is watched for its first fault
// (stopAfterFaultMs).
RunResult PlayUrl(const std::string& url, const RunOptions& options,
                  const LoopbackHttpServer* server = nullptr);

// What the audible part of an output holds of a reference decoding. Silent
// frames (both samples 0: the device's silence while it waits, the muted
// start) are left out of both first; the reference has none inside it.
struct Heard {
    bool found = false;       // the start of the audible output is in the reference
    size_t startFrame = 0;    // where in the reference the audible output starts
    size_t runFrames = 0;     // frames that match from there on, in one run
    size_t audibleFrames = 0; // audible frames of the output
    size_t referenceFrames = 0;
    int maxDiff = 0; // largest difference within the run
    // The run goes on to the reference's end and holds all that was heard.
    bool Whole() const
    {
        return found && runFrames == audibleFrames && startFrame + runFrames == referenceFrames;
    }
};
// tolerance: the largest difference between two samples that still match
// (0 for PCM; converted decodings may round differently by 1).
// searchFrames: how far into the reference the start is looked for.
Heard CompareHeard(const std::vector<int16_t>& output, const std::vector<int16_t>& reference, int tolerance,
                   size_t searchFrames);
// The last tailFrames audible frames of the output are the last frames of
// the reference (within tolerance).
bool EndsLikeReference(const std::vector<int16_t>& output, const std::vector<int16_t>& reference,
                       int tolerance, size_t tailFrames);

} // namespace velqo_test
