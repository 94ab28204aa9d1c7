// PlayerGetTag on files that FFmpeg's muxers write, one CTest case per
// container: each file carries the same tags (a UTF-8 title among them), and
// each tag reads back whole through the interface. A second table checks the
// buffer's edge cases on one file: the length asked for, a buffer one byte
// short and one exactly long, a key in capitals, a tag the file lacks, a
// closed player.
#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "disk_audio.h"
#include "media.h"
#include "scratch.h"
#include "support/player_events.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

const char kTitle[] = "Ünïcödé — 東京の夜";
const char kArtist[] = "The Test Artists";
const char kAlbum[] = "Album of Tests";
const char kDate[] = "2024";
const char kTrack[] = "3";

struct Container {
    const char* name;
    const char* file;
    FfmpegArgs codec;
};

std::ostream& operator<<(std::ostream& out, const Container& container)
{
    return out << container.name;
}

const Container kContainers[] = {
    {"Mp3Id3v2", "tags.mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
    {"Flac", "tags.flac", {"-c:a", "flac"}},
    {"OggVorbis", "tags.ogg", {"-c:a", "libvorbis"}},
    {"OggOpus", "tags.opus", {"-c:a", "libopus"}},
    {"Mp4Aac", "tags.m4a", {"-c:a", "aac"}},
    {"MatroskaFlac", "tags.mka", {"-c:a", "flac"}},
    {"WavInfo", "tags.wav", {"-c:a", "pcm_s16le"}},
};

std::string TaggedFile(const Container& container)
{
    FfmpegArgs encoding = container.codec;
    for (const std::string& word :
         {std::string("-metadata"), "title=" + std::string(kTitle), std::string("-metadata"),
          "artist=" + std::string(kArtist), std::string("-metadata"), "album=" + std::string(kAlbum),
          std::string("-metadata"), "date=" + std::string(kDate), std::string("-metadata"),
          "track=" + std::string(kTrack)}) {
        encoding.push_back(word);
    }
    return MakeMedia(container.file, ToneInput(0.5, 44100), encoding);
}

// The value of a tag through the interface: its length asked first, then
// copied into a buffer of exactly that size.
std::string ReadTag(PlayerHandle player, const char* key)
{
    const int needed = PlayerGetTag(player, key, nullptr, 0);
    if (needed <= 0) {
        return "<answer " + std::to_string(needed) + ">";
    }
    std::vector<char> buffer(static_cast<size_t>(needed), 'x');
    const int copied = PlayerGetTag(player, key, buffer.data(), needed);
    if (copied != PLAYER_OK) {
        return "<copy answered " + std::to_string(copied) + ">";
    }
    EXPECT_EQ(buffer.back(), '\0');
    return std::string(buffer.data());
}

class Tags : public ::testing::TestWithParam<Container> {
  protected:
    void SetUp() override { UseDiskAudio(ScratchPath("tags.raw")); }
};

TEST_P(Tags, ReadBackWhole)
{
    const std::string file = TaggedFile(GetParam());
    ASSERT_FALSE(file.empty());
    PlayerHandle player = CreatePlayer();
    ASSERT_EQ(PlayerOpen(player, file.c_str()), PLAYER_OK);
    EXPECT_EQ(ReadTag(player, "title"), kTitle);
    EXPECT_EQ(ReadTag(player, "artist"), kArtist);
    EXPECT_EQ(ReadTag(player, "album"), kAlbum);
    // Some containers keep more than the year, or the count of tracks.
    EXPECT_EQ(ReadTag(player, "date").rfind(kDate, 0), 0u) << ReadTag(player, "date");
    EXPECT_EQ(ReadTag(player, "track").rfind(kTrack, 0), 0u) << ReadTag(player, "track");
    PlayerDestroyHandle(player);
}

INSTANTIATE_TEST_SUITE_P(Containers, Tags, ::testing::ValuesIn(kContainers),
                         [](const ::testing::TestParamInfo<Container>& row) {
                             return std::string(row.param.name);
                         });

TEST(TagBuffer, EdgesOfTheBuffer)
{
    UseDiskAudio(ScratchPath("tags.raw"));
    const std::string file = TaggedFile(kContainers[1]);
    ASSERT_FALSE(file.empty());
    PlayerHandle player = CreatePlayer();
    char buffer[64];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(PlayerGetTag(player, "title", buffer, sizeof buffer), PLAYER_ERR_STATE) << "no source open";
    ASSERT_EQ(PlayerOpen(player, file.c_str()), PLAYER_OK);

    const int needed = static_cast<int>(std::strlen(kTitle)) + 1;
    EXPECT_EQ(PlayerGetTag(player, "title", nullptr, 0), needed) << "the length, closing zero included";
    EXPECT_EQ(PlayerGetTag(player, "title", nullptr, 1000), needed) << "no buffer: the length";
    EXPECT_EQ(PlayerGetTag(player, "title", buffer, needed - 1), needed) << "one byte short";
    EXPECT_EQ(buffer[0], 'x') << "nothing written when too short";
    EXPECT_EQ(PlayerGetTag(player, "title", buffer, -5), needed) << "a negative size is too short";
    EXPECT_EQ(PlayerGetTag(player, "title", buffer, needed), PLAYER_OK) << "exactly long enough";
    EXPECT_STREQ(buffer, kTitle);
    EXPECT_EQ(buffer[needed], 'x') << "nothing past the closing zero";
    EXPECT_EQ(PlayerGetTag(player, "TITLE", buffer, sizeof buffer), PLAYER_OK) << "any letter case";
    EXPECT_STREQ(buffer, kTitle);
    EXPECT_EQ(PlayerGetTag(player, "composer", buffer, sizeof buffer), PLAYER_ERR_MEDIA) << "a tag it lacks";
    EXPECT_EQ(PlayerGetTag(player, "", buffer, sizeof buffer), PLAYER_ERR_MEDIA) << "an empty key";
    EXPECT_EQ(PlayerGetTag(player, nullptr, buffer, sizeof buffer), PLAYER_ERR_STATE) << "a null key";

    // Closed, and opened again on a file without tags: nothing of the first.
    ASSERT_EQ(PlayerClose(player), PLAYER_OK);
    EXPECT_EQ(PlayerGetTag(player, "title", buffer, sizeof buffer), PLAYER_ERR_STATE) << "closed";
    const std::string untagged = MakeMedia("untagged.wav", ToneInput(0.5, 44100), {"-c:a", "pcm_s16le"});
    ASSERT_EQ(PlayerOpen(player, untagged.c_str()), PLAYER_OK);
    EXPECT_EQ(PlayerGetTag(player, "title", buffer, sizeof buffer), PLAYER_ERR_MEDIA)
        << "the next source's tags";
    PlayerDestroyHandle(player);
}

} // namespace
} // namespace velqo_test
