// Bad and hostile sources, one CTest case per row: each either is refused
// with PLAYER_ERR_MEDIA, leaving the player closed, silent and reusable, or,
// where the damaged file is still a valid shorter one, opens and plays to its
// end-of-stream callback without hanging. Either way a good open works right
// after on the same player.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "files.h"
#include "fixtures.h"
#include "player_events.h"
#include "player_state.h"
#include "scoped_player.h"
#include "scratch.h"
#include "velqo_player.h"

namespace velqo_test {
namespace {

enum class Expect {
    Refused,    // PLAYER_ERR_MEDIA, still closed
    PlaysToEnd, // PLAYER_OK, then the end-of-stream callback
};

constexpr int kOpenTimeoutSeconds = 5;

std::string Write(const std::string& name, const std::string& bytes)
{
    const std::string path = ScratchPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The first bytes of a file (all of it when it is shorter).
std::string Prefix(const std::string& file, size_t bytes)
{
    std::string data;
    ReadWholeFile(file, data);
    return data.substr(0, bytes);
}

std::string Random(size_t bytes, uint32_t seed)
{
    std::string data(bytes, '\0');
    for (char& c : data) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 16);
    }
    return data;
}

void Le16(std::string& out, uint32_t value)
{
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>((value >> 8) & 0xff);
}
void Le32(std::string& out, uint32_t value)
{
    Le16(out, value & 0xffff);
    Le16(out, value >> 16);
}
void Be32(std::string& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += static_cast<char>((value >> shift) & 0xff);
    }
}

// A PCM WAV file whose format chunk says what the row wants, followed by
// 44100 bytes of a square wave.
struct WavHeader {
    uint32_t channels = 2;
    uint32_t rate = 44100;
    uint32_t bits = 16;
    uint32_t blockAlign = 4;
    uint32_t dataSize = 44100; // what the data chunk claims
};
std::string Wav(const WavHeader& h)
{
    std::string body;
    for (int i = 0; i < 44100; ++i) {
        body += static_cast<char>((i / 50) % 2 ? 0x40 : 0xc0);
    }
    std::string out = "RIFF";
    Le32(out, static_cast<uint32_t>(36 + body.size()));
    out += "WAVEfmt ";
    Le32(out, 16);
    Le16(out, 1); // PCM
    Le16(out, h.channels);
    Le32(out, h.rate);
    Le32(out, h.rate * h.blockAlign);
    Le16(out, h.blockAlign);
    Le16(out, h.bits);
    out += "data";
    Le32(out, h.dataSize);
    return out + body;
}

// A Core Audio file whose description chunk claims this many channels per
// frame: unlike WAV's 16-bit field, CAF's is 32 bits, so it can say 2^31.
std::string CafWithChannels(uint32_t channels)
{
    std::string out = "caff";
    out += std::string("\x00\x01\x00\x00", 4);
    out += "desc";
    Be32(out, 0);
    Be32(out, 32);
    Be32(out, 0x40e58880); // 44100.0 as a big-endian double
    Be32(out, 0);
    out += "lpcm";
    Be32(out, 2); // little-endian integer samples
    Be32(out, 4 * channels);
    Be32(out, 1);
    Be32(out, channels);
    Be32(out, 16);
    out += "data";
    Be32(out, 0);
    Be32(out, 4100);
    Be32(out, 0); // edit count
    return out + std::string(4096, '\x20');
}

// Matroska's building block: an element's ID, its size as an 8-byte
// variable-length integer, its data.
std::string Element(const std::string& id, const std::string& data)
{
    std::string out = id + '\x01';
    for (int shift = 48; shift >= 0; shift -= 8) {
        out += static_cast<char>((data.size() >> shift) & 0xff);
    }
    return out + data;
}
std::string Unsigned(const std::string& id, uint64_t value, int bytes)
{
    std::string data;
    for (int shift = 8 * (bytes - 1); shift >= 0; shift -= 8) {
        data += static_cast<char>((value >> shift) & 0xff);
    }
    return Element(id, data);
}

// A Matroska file of three 64-sample blocks of 16-bit stereo PCM, each in a
// block group whose BlockDuration says 2^63 - 1: the sum of two such
// durations overflows 64 bits. About 1.1 KB.
std::string MatroskaWithHugeBlockDurations()
{
    const std::string header =
        Element("\x1a\x45\xdf\xa3", Unsigned("\x42\x86", 1, 1) + Unsigned("\x42\xf7", 1, 1) +
                                        Unsigned("\x42\xf2", 4, 1) + Unsigned("\x42\xf3", 8, 1) +
                                        Element("\x42\x82", "matroska") + Unsigned("\x42\x87", 4, 1) +
                                        Unsigned("\x42\x85", 2, 1));
    const std::string info = Element("\x15\x49\xa9\x66", Unsigned("\x2a\xd7\xb1", 1000000, 3));
    const std::string audio =
        Element("\xe1", Element("\xb5", std::string("\x40\xe5\x88\x80\x00\x00\x00\x00", 8)) +
                            Unsigned("\x9f", 2, 1) + Unsigned("\x62\x64", 16, 1));
    const std::string track =
        Element("\xae", Unsigned("\xd7", 1, 1) + Unsigned("\x73\xc5", 1, 1) + Unsigned("\x83", 2, 1) +
                            Element("\x86", "A_PCM/INT/LIT") + audio);
    std::string blocks;
    for (int block = 0; block < 3; ++block) {
        std::string frame = std::string("\x81\x00", 2) + static_cast<char>(2 * block) + '\x00';
        for (int i = 0; i < 256; ++i) {
            frame += static_cast<char>(i * 7);
        }
        blocks += Element("\xa0", Element("\xa1", frame) + Unsigned("\x9b", UINT64_C(0x7fffffffffffffff), 8));
    }
    const std::string cluster = Element("\x1f\x43\xb6\x75", Unsigned("\xe7", 0, 1) + blocks);
    return header + Element("\x18\x53\x80\x67", info + Element("\x16\x54\xae\x6b", track) + cluster);
}

struct Row {
    const char* name;
    std::string (*source)(); // the path or URL, made when the case runs
    Expect expect;
};
void PrintTo(const Row& row, std::ostream* out)
{
    *out << row.name;
}

std::string Mp3()
{
    return FixturePath("tone_48k.mp3");
}

const Row kRows[] = {
    {"MissingPath", [] { return ScratchPath("does-not-exist.mp3"); }, Expect::Refused},
    {"Directory",
     [] {
         const std::string path = ScratchPath("empty-directory");
         std::filesystem::create_directory(path);
         return path;
     },
     Expect::Refused},
    {"EmptyFile", [] { return Write("empty.mp3", ""); }, Expect::Refused},
    {"EmptyUrl", [] { return std::string(); }, Expect::Refused},
    {"Mp3CutTo10Bytes", [] { return Write("cut10.mp3", Prefix(Mp3(), 10)); }, Expect::Refused},
    // One KiB holds the Info frame and part of the next: FFmpeg refuses it
    // ("Invalid frame size ... Could not seek").
    {"Mp3CutTo1KiB", [] { return Write("cut1k.mp3", Prefix(Mp3(), 1024)); }, Expect::Refused},
    // Four KiB is a few whole frames: a valid, very short MP3.
    {"Mp3CutTo4KiB", [] { return Write("cut4k.mp3", Prefix(Mp3(), 4096)); }, Expect::PlaysToEnd},
    // Half an MP3 is a valid shorter MP3.
    {"Mp3CutInHalf", [] { return Write("half.mp3", Prefix(Mp3(), std::filesystem::file_size(Mp3()) / 2)); },
     Expect::PlaysToEnd},
    {"RandomBytesAsMp3", [] { return Write("random.mp3", Random(65536, 1)); }, Expect::Refused},
    {"RandomBytesAsWav", [] { return Write("random.wav", Random(65536, 2)); }, Expect::Refused},
    {"RandomBytesAsFlac", [] { return Write("random.flac", Random(65536, 3)); }, Expect::Refused},
    {"RandomBytesAsOgg", [] { return Write("random.ogg", "OggS" + Random(65536, 4)); }, Expect::Refused},
    {"WavWithZeroChannels",
     [] {
         WavHeader h;
         h.channels = 0;
         return Write("channels0.wav", Wav(h));
     },
     Expect::Refused},
    // The most channels WAV's 16-bit field can claim (2^31 does not fit it;
    // see the CAF row for that).
    {"WavWith65535Channels",
     [] {
         WavHeader h;
         h.channels = 65535;
         h.blockAlign = 65535u * 2u & 0xffff;
         return Write("channels65535.wav", Wav(h));
     },
     Expect::Refused},
    {"CafWith2Pow31Channels", [] { return Write("channels2p31.caf", CafWithChannels(0x80000000u)); },
     Expect::Refused},
    {"WavWithSampleRate0",
     [] {
         WavHeader h;
         h.rate = 0;
         return Write("rate0.wav", Wav(h));
     },
     Expect::Refused},
    {"WavWithSampleRate2Pow31",
     [] {
         WavHeader h;
         h.rate = 0x80000000u;
         return Write("rate2p31.wav", Wav(h));
     },
     Expect::Refused},
    // A rate that fits the field but no resampler: found by the fuzz target
    // (tests/fuzz/regressions/wav-sample-rate-1224780868.wav). It must be
    // refused within the open time-out, not after a long conversion set-up.
    {"WavWithSampleRate1224780868",
     [] {
         WavHeader h;
         h.rate = 1224780868u;
         return Write("rate1g.wav", Wav(h));
     },
     Expect::Refused},
    {"WavWithZeroBitsPerSample",
     [] {
         WavHeader h;
         h.bits = 0;
         return Write("bits0.wav", Wav(h));
     },
     Expect::Refused},
    // A data chunk claiming 4 GiB of which the file holds 44100 bytes: the
    // file ends early and the end of stream comes all the same.
    {"WavClaiming4GiBOfData",
     [] {
         WavHeader h;
         h.dataSize = 0xffffffffu;
         return Write("huge_data.wav", Wav(h));
     },
     Expect::PlaysToEnd},
    // The durations reach the queue's sums, which must not overflow: it plays.
    {"MatroskaWithBlockDurations2Pow63Minus1",
     [] { return Write("huge_durations.mka", MatroskaWithHugeBlockDurations()); }, Expect::PlaysToEnd},
    {"VideoOnly", [] { return FixturePath("video_only.mkv"); }, Expect::Refused},
    {"NoStreams", [] { return FixturePath("no_streams.ffmeta"); }, Expect::Refused},
    {"UnknownScheme", [] { return std::string("nosuchscheme://example/audio.mp3"); }, Expect::Refused},
    {"VeryLongFileUrl", [] { return "file:" + std::string(100000, 'x') + ".mp3"; }, Expect::Refused},
    {"VeryLongHttpUrl", [] { return "http://127.0.0.1:9/" + std::string(100000, 'a') + ".mp3"; },
     Expect::Refused},
};

class HostileInput : public ::testing::TestWithParam<Row> {
  protected:
    void SetUp() override
    {
        ASSERT_FALSE(ScratchDir().empty());
        ASSERT_NE(player, nullptr);
        events.Attach(player);
        PlayerSetTimeBuffering(player, 0);
    }

    ScopedPlayer player;
    Recorder& events = NewRecorder();
};

TEST_P(HostileInput, IsRefusedOrPlaysToTheEnd)
{
    const Row& row = GetParam();
    const std::string source = row.source();
    const auto start = std::chrono::steady_clock::now();
    const int opened = PlayerOpenWithTimeout(player, source.c_str(), kOpenTimeoutSeconds);
    const double took = SecondsSince(start);
    EXPECT_LT(took, kOpenTimeoutSeconds + 3.0) << "the open must answer within its time-out";
    if (row.expect == Expect::Refused) {
        EXPECT_EQ(opened, PLAYER_ERR_MEDIA);
        EXPECT_EQ(StateOf(player), PLAYER_STATE_CLOSED);
        EXPECT_TRUE(events.States().empty()) << "a refused open reports nothing";
        int ms = 0;
        EXPECT_EQ(PlayerGetTotalTime(player, &ms), PLAYER_ERR_STATE);
        EXPECT_EQ(PlayerPlay(player), PLAYER_ERR_STATE);
    } else {
        ASSERT_EQ(opened, PLAYER_OK);
        ASSERT_EQ(PlayerPlay(player), PLAYER_OK);
        EXPECT_TRUE(events.WaitForEos(1, std::chrono::seconds(20))) << "the damaged source must still end";
        EXPECT_EQ(StateOf(player), PLAYER_STATE_STOPPED);
        EXPECT_EQ(PlayerClose(player), PLAYER_OK);
    }
    // Reusable: a good source opens and plays on the same player.
    ASSERT_EQ(PlayerOpen(player, FixturePath("mono_22050.flac").c_str()), PLAYER_OK);
    EXPECT_EQ(PlayerClose(player), PLAYER_OK);
}

INSTANTIATE_TEST_SUITE_P(Source, HostileInput, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             return std::string(row.param.name);
                         });

} // namespace
} // namespace velqo_test
