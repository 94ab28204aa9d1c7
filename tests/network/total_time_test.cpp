// PlayerGetTotalTime for each kind of source, one CTest case per row: a
// source whose duration FFmpeg knows gives it, and one of unknown duration
// gives what FFmpeg's marker (INT64_MIN microseconds) divides to, with no
// special case: 1511828489, the low 32 bits of -9223372036854775 ms.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

#include "network_harness.h"
#include "player_state.h"
#include "scoped_player.h"
#include "scratch.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

constexpr int kUnknown = 1511828489;
constexpr int kMediaMs = 4000; // RampWav, RadioMp3 and the HLS playlists made of them
constexpr int kToleranceMs = 100;

// A copy of the MPEG-TS playlist without its end marker: a live playlist.
std::string LiveHlsDirectory()
{
    const std::string from = HlsDirectory("ts");
    const std::string to = ScratchPath("hls-live");
    std::filesystem::create_directories(to);
    std::filesystem::copy(from, to,
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    std::ifstream in(from + "/index.m3u8");
    std::ostringstream kept;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("#EXT-X-ENDLIST", 0) != 0) {
            kept << line << '\n';
        }
    }
    std::ofstream(to + "/index.m3u8", std::ios::trunc) << kept.str();
    return to;
}

struct Served {
    std::unique_ptr<LoopbackHttpServer> server;
    std::string url;
};

Served Serve(HttpServerMode mode, const std::string& path)
{
    Served served{std::make_unique<LoopbackHttpServer>(mode), ""};
    served.url = served.server->Url(path);
    return served;
}

struct Row {
    const char* name;
    Served (*source)();
    bool known; // false: FFmpeg knows no duration
};
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

const Row kRows[] = {
    {"LocalFile",
     [] {
         return Served{nullptr, RampWav()};
     },
     true},
    {"BodyWithLength", [] { return Serve(HttpServerMode::ServeFile(RampWav()), "/ramp.wav"); }, true},
    {"Mp3BodyWithoutLength",
     [] {
         HttpServerMode mode = HttpServerMode::ServeFile(RadioMp3());
         mode.lengthless = true;
         return Serve(mode, "/show.mp3");
     },
     false},
    {"LiveRadio",
     [] {
         HttpServerMode mode = HttpServerMode::ServeFile(RadioMp3());
         mode.live = true;
         return Serve(mode, "/live");
     },
     false},
    {"HlsWithAnEnd",
     [] {
         HttpServerMode mode;
         mode.directory = HlsDirectory("ts");
         return Serve(mode, "/index.m3u8");
     },
     true},
    {"HlsWithoutAnEnd",
     [] {
         HttpServerMode mode;
         mode.directory = LiveHlsDirectory();
         return Serve(mode, "/index.m3u8");
     },
     false},
};

class TotalTime : public ::testing::TestWithParam<Row> {};

TEST_P(TotalTime, IsTheDurationOrWhatTheMarkerDividesTo)
{
    const Row& row = GetParam();
    const Served source = row.source();
    ASSERT_FALSE(source.url.empty());
    ScopedPlayer player;
    ASSERT_EQ(PlayerOpenWithTimeout(player, source.url.c_str(), 10), PLAYER_OK) << source.url;
    int total = -1;
    ASSERT_EQ(PlayerGetTotalTime(player, &total), PLAYER_OK);
    if (row.known) {
        EXPECT_NEAR(total, kMediaMs, kToleranceMs);
    } else {
        EXPECT_EQ(total, kUnknown);
    }
    EXPECT_EQ(PlayerClose(player), PLAYER_OK);
}

INSTANTIATE_TEST_SUITE_P(Sources, TotalTime, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
} // namespace velqo_test
