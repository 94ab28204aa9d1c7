// Why an open failed, one CTest case per row of one table, each cause made
// real: files that are missing, text or video without audio, a scheme that
// is not played, a port that refuses, a 404 and a 500 from the loopback
// server, a self-signed certificate, a server that never answers, a device
// that another player holds and one that cannot be opened. Each row checks
// the reason and its detail through PlayerGetLastError, that the open still
// answers PLAYER_ERR_MEDIA and leaves the player closed, and that the same
// player then opens a good file with the reason back at none. The end of a
// stream and a refused seek have cases of their own after the table.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "disk_audio.h"
#include "loopback_http_server.h"
#include "media.h"
#include "network/network_harness.h"
#include "player_events.h"
#include "scratch.h"
#include "velqo_player.h"

// Names under ".invalid", which never resolve (RFC 6761), are answered here
// as the resolver answers them, without asking the network: the row of an
// unknown host is then the same on a machine without DNS. Every other name
// goes to the C library (or the sanitizer's interceptor). The executable
// exports this definition, which comes first in the dynamic linker's search.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    using Resolver = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto next = reinterpret_cast<Resolver>(dlsym(RTLD_NEXT, "getaddrinfo"));
    static const char kNeverResolves[] = ".invalid";
    const size_t length = node != nullptr ? std::strlen(node) : 0;
    if (length >= sizeof kNeverResolves - 1 &&
        std::strcmp(node + length - (sizeof kNeverResolves - 1), kNeverResolves) == 0) {
        return EAI_NONAME;
    }
    return next(node, service, hints, result);
}

namespace velqo_test {
namespace {

// What one row opens, and what it keeps alive while it does.
struct Source {
    std::vector<std::unique_ptr<LoopbackHttpServer>> servers;
    std::unique_ptr<TlsFileServer> tlsServer;
    PlayerHandle holder = nullptr; // a player that holds the device meanwhile
    std::string url;
    int timeoutSeconds = 5;

    ~Source()
    {
        if (holder != nullptr) {
            PlayerDestroyHandle(holder);
        }
    }
    LoopbackHttpServer& Serve(const HttpServerMode& mode)
    {
        servers.push_back(std::make_unique<LoopbackHttpServer>(mode));
        return *servers.back();
    }
};

struct Row {
    const char* name;
    std::function<void(Source&)> make;
    int reason;
    int detail;
};

std::ostream& operator<<(std::ostream& out, const Row& row)
{
    return out << row.name;
}

std::string TextFile(const std::string& name)
{
    const std::string path = ScratchPath(name);
    std::ofstream(path) << "Shopping list\nmilk\nbread\n";
    return path;
}

// A port on 127.0.0.1 that nothing listens on: bound by the kernel's choice,
// then closed again.
int RefusingPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    if (fd >= 0) {
        close(fd);
    }
    return port;
}

HttpServerMode WithStatusLine(const std::string& statusLine)
{
    HttpServerMode mode = HttpServerMode::ServeFile(RampWav());
    mode.statusLine = statusLine;
    return mode;
}

void SelfSignedHttps(Source& source)
{
    const std::string directory = ScratchPath("https");
    std::filesystem::create_directories(directory);
    ASSERT_TRUE(HttpResponseFile(RampWav(), directory, "ramp.wav"));
    source.tlsServer = std::make_unique<TlsFileServer>(Pki().selfSignedCert, Pki().selfSignedKey, directory);
    ASSERT_TRUE(source.tlsServer->Running());
    source.url = source.tlsServer->Url("/ramp.wav");
}

const Row kRows[] = {
    {"MissingFile", [](Source& s) { s.url = ScratchPath("no-such-file.wav"); }, PLAYER_REASON_NO_SUCH_FILE,
     0},
    {"TextFile", [](Source& s) { s.url = TextFile("notes.txt"); }, PLAYER_REASON_NOT_MEDIA, 0},
    {"TextFileWithoutExtension", [](Source& s) { s.url = TextFile("notes"); }, PLAYER_REASON_NOT_MEDIA, 0},
    {"VideoOnlyFile",
     [](Source& s) {
         s.url = MakeMedia("video-only.mkv", LavfiInput("testsrc=size=64x48:rate=10:duration=1"),
                           {"-c:v", "mpeg4"});
     },
     PLAYER_REASON_NO_AUDIO_STREAM, 0},
    {"UnknownScheme", [](Source& s) { s.url = "nosuchscheme://127.0.0.1/ramp.wav"; },
     PLAYER_REASON_SCHEME_NOT_PLAYED, 0},
    {"UnknownHost", [](Source& s) { s.url = "http://no-such-host.invalid/ramp.wav"; },
     PLAYER_REASON_HOST_NOT_FOUND, 0},
    {"RefusedPort",
     [](Source& s) {
         s.url = "http://127.0.0.1:" + std::to_string(RefusingPort()) + "/ramp.wav";
         s.timeoutSeconds = 1; // one attempt and one retry at once
     },
     PLAYER_REASON_CONNECTION_REFUSED, 0},
    {"HttpNotFound", [](Source& s) { s.url = s.Serve(HttpServerMode::NotFound()).Url("/ramp.wav"); },
     PLAYER_REASON_HTTP_STATUS, 404},
    {"HttpServerError",
     [](Source& s) {
         s.url = s.Serve(WithStatusLine("HTTP/1.1 500 Internal Server Error")).Url("/ramp.wav");
     },
     PLAYER_REASON_HTTP_STATUS, 500},
    {"HttpServiceUnavailable",
     [](Source& s) { s.url = s.Serve(WithStatusLine("HTTP/1.1 503 Service Unavailable")).Url("/ramp.wav"); },
     PLAYER_REASON_HTTP_STATUS, 503},
    {"SelfSignedCertificate", SelfSignedHttps, PLAYER_REASON_CERTIFICATE_REFUSED, 0},
    {"StalledServer",
     [](Source& s) {
         s.url = s.Serve(HttpServerMode::AcceptNeverAnswer()).Url("/ramp.wav");
         s.timeoutSeconds = 1;
     },
     PLAYER_REASON_TIMED_OUT, 0},
    {"DeviceHeldByAnotherPlayer",
     [](Source& s) {
         s.holder = CreatePlayer();
         ASSERT_EQ(PlayerOpen(s.holder, RampWav().c_str()), PLAYER_OK);
         s.url = RampWav();
     },
     PLAYER_REASON_DEVICE_HELD, 0},
    {"NoAudioDriver",
     [](Source& s) {
         setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
         s.url = RampWav();
     },
     PLAYER_REASON_DEVICE_UNAVAILABLE, 0},
};

class FailureReason : public ::testing::TestWithParam<Row> {};

TEST_P(FailureReason, OpenTellsItsCause)
{
    const Row& row = GetParam();
    UseDiskAudio(ScratchPath("reason.raw"));
    ASSERT_FALSE(RampWav().empty());
    auto source = std::make_unique<Source>();
    row.make(*source);
    ASSERT_FALSE(source->url.empty());

    PlayerHandle player = CreatePlayer();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(PlayerOpenWithTimeout(player, source->url.c_str(), source->timeoutSeconds), PLAYER_ERR_MEDIA)
        << "the open's result is as it was";
    const double openSeconds = SecondsSince(start);
    int state = -1;
    EXPECT_EQ(PlayerGetState(player, &state), PLAYER_OK);
    EXPECT_EQ(state, PLAYER_STATE_CLOSED);
    int reason = -1;
    int detail = -1;
    ASSERT_EQ(PlayerGetLastError(player, &reason, &detail), PLAYER_OK);
    EXPECT_EQ(reason, row.reason) << PlayerErrorText(reason) << " (detail " << detail << ", open took "
                                  << openSeconds << " s)";
    EXPECT_EQ(detail, row.detail);
    if (row.reason == PLAYER_REASON_TIMED_OUT) {
        EXPECT_GE(openSeconds, 0.5 * source->timeoutSeconds) << "timed out, but well before the time-out";
    }
    std::printf("%s: %s (%d, detail %d) after %.2f s\n", row.name, PlayerErrorText(reason), reason, detail,
                openSeconds);

    // The same player plays a good file afterwards, and the reason is gone.
    source.reset();
    unsetenv("SDL_AUDIODRIVER");
    UseDiskAudio(ScratchPath("reason.raw"));
    if (row.reason != PLAYER_REASON_DEVICE_UNAVAILABLE) { // SDL keeps the driver it failed with
        EXPECT_EQ(PlayerOpen(player, RampWav().c_str()), PLAYER_OK);
        ASSERT_EQ(PlayerGetLastError(player, &reason, &detail), PLAYER_OK);
        EXPECT_EQ(reason, PLAYER_REASON_NONE);
        EXPECT_EQ(detail, 0);
    }
    PlayerDestroyHandle(player);
}

INSTANTIATE_TEST_SUITE_P(Rows, FailureReason, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& rowInfo) {
                             return std::string(rowInfo.param.name);
                         });

// Plays url to its end; returns the reason stored then, read inside the
// STOPPED report and again after the end-of-stream callback.
struct EndSeen {
    int reasonAtStopped = -1;
    int reasonAfterEnd = -1;
};
EndSeen PlayToEnd(const std::string& url, int timeoutSeconds)
{
    UseDiskAudio(ScratchPath("end.raw"));
    PlayerHandle player = CreatePlayer();
    Recorder& recorder = NewRecorder();
    EndSeen seen;
    recorder.onState = [&seen](PlayerHandle handle, int state) {
        int detail = 0;
        if (state == PLAYER_STATE_STOPPED) {
            PlayerGetLastError(handle, &seen.reasonAtStopped, &detail);
        }
    };
    recorder.Attach(player);
    EXPECT_EQ(PlayerOpenWithTimeout(player, url.c_str(), timeoutSeconds), PLAYER_OK);
    EXPECT_EQ(PlayerPlay(player), PLAYER_OK);
    EXPECT_TRUE(WaitUntil([&] { return !recorder.Events(PlayerEvent::Kind::Eos).empty(); },
                          std::chrono::seconds(60)));
    int detail = 0;
    PlayerGetLastError(player, &seen.reasonAfterEnd, &detail);
    Recorder::Detach(player);
    PlayerDestroyHandle(player);
    return seen;
}

TEST(FailureReasonAtTheEnd, AFileThatEndsLeavesNone)
{
    const EndSeen seen = PlayToEnd(RampWav(), 5);
    EXPECT_EQ(seen.reasonAtStopped, PLAYER_REASON_NONE);
    EXPECT_EQ(seen.reasonAfterEnd, PLAYER_REASON_NONE);
}

// A transfer that stalls for good: the player waits out the time-out, then
// ends the stream, and says the network gave up rather than that it ended.
TEST(FailureReasonAtTheEnd, AStallPastTheTimeOutIsTheNetworkGivingUp)
{
    // Paced at twice the audio's rate, so that the stall meets the connection
    // that carries the audio, well after the opening.
    HttpServerMode mode = HttpServerMode::StallAfterBytes(RampWav(), 500000);
    mode.faultCount = 1;
    mode.bytesPerSecond = 2 * 176400;
    LoopbackHttpServer server(HttpServerMode::NoAnswerAfterFault(mode));
    const EndSeen seen = PlayToEnd(server.Url("/ramp.wav"), 2);
    EXPECT_EQ(seen.reasonAtStopped, PLAYER_REASON_NETWORK_GAVE_UP) << PlayerErrorText(seen.reasonAtStopped);
    EXPECT_EQ(seen.reasonAfterEnd, PLAYER_REASON_NETWORK_GAVE_UP);
}

// A live stream seeks only to its start: another position is refused, the
// start is not, and each seek replaces the reason.
TEST(FailureReasonOfASeek, ALiveStreamRefusesAPositionButNotItsStart)
{
    UseDiskAudio(ScratchPath("seek.raw"));
    HttpServerMode mode = HttpServerMode::ServeFile(RadioMp3());
    mode.live = true;
    mode.contentType = "audio/mpeg";
    LoopbackHttpServer server(mode);
    PlayerHandle player = CreatePlayer();
    ASSERT_EQ(PlayerOpenWithTimeout(player, server.Url("/radio.mp3").c_str(), 5), PLAYER_OK);
    int reason = -1;
    int detail = -1;
    EXPECT_EQ(PlayerSeek(player, 1000), PLAYER_ERR_MEDIA);
    ASSERT_EQ(PlayerGetLastError(player, &reason, &detail), PLAYER_OK);
    EXPECT_EQ(reason, PLAYER_REASON_SEEK_REFUSED);
    EXPECT_EQ(PlayerPause(player), PLAYER_OK) << "a call that is no open, seek or end changes nothing";
    ASSERT_EQ(PlayerGetLastError(player, &reason, &detail), PLAYER_OK);
    EXPECT_EQ(reason, PLAYER_REASON_SEEK_REFUSED);
    EXPECT_EQ(PlayerSeek(player, 0), PLAYER_OK);
    ASSERT_EQ(PlayerGetLastError(player, &reason, &detail), PLAYER_OK);
    EXPECT_EQ(reason, PLAYER_REASON_NONE);
    PlayerDestroyHandle(player);
}

} // namespace
} // namespace velqo_test
