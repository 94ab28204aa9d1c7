// A radio's name and titles through the metadata callback, from the loopback
// server's live stream with ICY metadata: asked for only while a callback is
// registered, the name reported once at the start, each title once as it
// changes, in order, on the reader thread (the read-time callback's). Without
// a callback the request asks for nothing.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "disk_audio.h"
#include "loopback_http_server.h"
#include "media.h"
#include "network/network_harness.h"
#include "player_events.h"
#include "scratch.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

struct MetadataSeen {
    std::mutex mutex;
    std::vector<std::pair<std::string, std::string>> reports;
    std::vector<std::thread::id> threads;
};

void PLAYER_CALL OnMetadata(PlayerHandle, const char* key, const char* value, void* userData)
{
    auto* seen = static_cast<MetadataSeen*>(userData);
    std::lock_guard<std::mutex> hold(seen->mutex);
    seen->reports.emplace_back(key, value);
    seen->threads.push_back(std::this_thread::get_id());
}

// A 20 s MP3 at 128 kb/s (320000 bytes) as a live stream with a metadata
// block every 16000 bytes, as icecast2 sends them, and a new title every 5
// blocks (every 5 s of audio): "part 1" to "part 4". The player reads ahead
// in pieces of up to 32 KiB, so a title lasts longer than one piece, as a
// station's do. Sent at eight times its pace, so that the test takes 2.5 s.
HttpServerMode TitledRadio()
{
    static const std::string file = MakeMedia("radio-20s.mp3", ToneInput(20, 44100),
                                              {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"});
    HttpServerMode mode = HttpServerMode::ServeFile(file);
    mode.live = true;
    mode.contentType = "audio/mpeg";
    mode.icyMetaInt = 16000;
    mode.icyBlocksPerTitle = 5;
    mode.bytesPerSecond = 8 * 16000;
    return mode;
}

// Plays url to its end with the recorder attached and, when seen is not
// null, the metadata callback registered before the open.
void PlayRadio(const std::string& url, Recorder& recorder, MetadataSeen* seen)
{
    UseDiskAudio(ScratchPath("radio.raw"));
    PlayerHandle player = CreatePlayer();
    recorder.Attach(player);
    if (seen != nullptr) {
        ASSERT_EQ(PlayerSetMetadataCallback(player, &OnMetadata, seen), PLAYER_OK);
    }
    ASSERT_EQ(PlayerOpenWithTimeout(player, url.c_str(), 5), PLAYER_OK);
    ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
    EXPECT_TRUE(WaitUntil([&] { return !recorder.Events(PlayerEvent::Kind::Eos).empty(); }));
    Recorder::Detach(player);
    PlayerSetMetadataCallback(player, nullptr, nullptr);
    PlayerDestroyHandle(player);
}

TEST(RadioMetadata, NameOnceThenEachTitleOnceInOrderOnTheReaderThread)
{
    LoopbackHttpServer server(TitledRadio());
    Recorder& recorder = NewRecorder();
    MetadataSeen seen;
    PlayRadio(server.Url("/live"), recorder, &seen);

    ASSERT_FALSE(server.Requests().empty());
    EXPECT_TRUE(server.Requests().front().askedIcy) << "a registered callback asks for ICY metadata";
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"icy-name", "Loopback radio"},
        {"StreamTitle", "Loopback radio, part 1"},
        {"StreamTitle", "Loopback radio, part 2"},
        {"StreamTitle", "Loopback radio, part 3"},
        {"StreamTitle", "Loopback radio, part 4"},
    };
    std::lock_guard<std::mutex> hold(seen.mutex);
    EXPECT_EQ(seen.reports, expected);
    const auto readTimes = recorder.Events(PlayerEvent::Kind::ReadTime);
    ASSERT_FALSE(readTimes.empty());
    for (const std::thread::id thread : seen.threads) {
        EXPECT_EQ(thread, readTimes.front().thread) << "the reader thread, as the read-time callback's";
    }
}

TEST(RadioMetadata, WithoutACallbackNothingIsAskedFor)
{
    LoopbackHttpServer server(TitledRadio());
    Recorder& recorder = NewRecorder();
    PlayRadio(server.Url("/live"), recorder, nullptr);
    ASSERT_FALSE(server.Requests().empty());
    for (const HttpRequestRecord& request : server.Requests()) {
        EXPECT_FALSE(request.askedIcy);
    }
}

} // namespace
} // namespace velqo_test
