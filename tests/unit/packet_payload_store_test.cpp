#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/packet_payload_store.h"

extern "C" {
#include <libavcodec/defs.h>
}

namespace {

struct PacketFree {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

uint8_t PatternByte(int seed, int index)
{
    return static_cast<uint8_t>(seed * 31 + index * 7 + 1);
}

// A refcounted packet as the demuxer gives it, its bytes made from seed.
Packet MakePacket(int size, int seed)
{
    Packet packet(av_packet_alloc());
    EXPECT_EQ(av_new_packet(packet.get(), size), 0);
    for (int i = 0; i < size; ++i) {
        packet->data[i] = PatternByte(seed, i);
    }
    packet->pts = seed;
    return packet;
}

// The payload is the seed's, followed by the zeroed padding decoders rely on,
// and lies inside the buffer the packet holds.
void ExpectPayload(const AVPacket& packet, int size, int seed)
{
    ASSERT_NE(packet.buf, nullptr);
    ASSERT_EQ(packet.size, size);
    EXPECT_GE(packet.data, packet.buf->data);
    EXPECT_LE(packet.data + size + AV_INPUT_BUFFER_PADDING_SIZE, packet.buf->data + packet.buf->size);
    int wrong = 0;
    for (int i = 0; i < size; ++i) {
        wrong += packet.data[i] != PatternByte(seed, i) ? 1 : 0;
    }
    EXPECT_EQ(wrong, 0) << "packet " << seed;
    int dirtyPadding = 0;
    for (int i = 0; i < AV_INPUT_BUFFER_PADDING_SIZE; ++i) {
        dirtyPadding += packet.data[size + i] != 0 ? 1 : 0;
    }
    EXPECT_EQ(dirtyPadding, 0) << "packet " << seed;
}

TEST(PacketPayloadStoreTest, AdoptedPacketsKeepTheirBytesTimestampAndSideData)
{
    // From one byte to more than one block can share, with and without a
    // buffer of the demuxer's.
    struct Case {
        int size;
        bool demuxerOwnsTheBytes;
    };
    const Case cases[] = {{1, false},     {417, false},    {4096, false},
                          {60000, false}, {300000, false}, {4096, true}};
    PacketPayloadStore store;
    std::vector<Packet> adopted;
    int seed = 0;
    for (const Case& c : cases) {
        Packet packet = MakePacket(c.size, ++seed);
        Packet demuxerCopy;
        if (c.demuxerOwnsTheBytes) {
            demuxerCopy = std::move(packet);
            packet.reset(av_packet_alloc());
            packet->data = demuxerCopy->data;
            packet->size = demuxerCopy->size;
            packet->pts = demuxerCopy->pts;
        }
        uint8_t* sideData = av_packet_new_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, 10);
        ASSERT_NE(sideData, nullptr);
        std::memset(sideData, 0x5a, 10);
        ASSERT_EQ(store.Adopt(*packet), 0);
        if (demuxerCopy) {
            std::memset(demuxerCopy->data, 0, c.size); // the demuxer reuses its bytes
        }
        EXPECT_EQ(packet->pts, seed);
        size_t sideSize = 0;
        const uint8_t* kept = av_packet_get_side_data(packet.get(), AV_PKT_DATA_SKIP_SAMPLES, &sideSize);
        ASSERT_EQ(sideSize, 10u);
        EXPECT_EQ(kept[9], 0x5a);
        adopted.push_back(std::move(packet));
    }
    seed = 0;
    for (size_t i = 0; i < adopted.size(); ++i) {
        ExpectPayload(*adopted[i], cases[i].size, ++seed);
    }
}

// The queue cycles: most packets are decoded and dropped soon after they were
// read, a few are held long (a decoder keeping one, a paused player). Blocks
// go round again; none may be written while a held packet still lies in it,
// nor freed under it when the reader releases idle blocks or the player goes.
TEST(PacketPayloadStoreTest, BlocksAreReusedOnlyOnceNoPacketLiesInThemAnyMore)
{
    constexpr int kPacketBytes = 4096;
    auto store = std::make_unique<PacketPayloadStore>();
    std::vector<std::pair<int, Packet>> held;
    std::vector<Packet> inFlight;
    for (int seed = 0; seed < 3000; ++seed) {
        Packet packet = MakePacket(kPacketBytes, seed);
        ASSERT_EQ(store->Adopt(*packet), 0);
        if (seed % 97 == 0) {
            held.emplace_back(seed, std::move(packet));
        } else {
            inFlight.push_back(std::move(packet));
        }
        if (inFlight.size() > 200) {
            inFlight.erase(inFlight.begin(), inFlight.begin() + 100);
        }
        if (seed == 1500) {
            inFlight.clear();
            store->ReleaseIdleBlocks(); // the reader leaves, a new one starts
        }
    }
    store->ReleaseIdleBlocks();
    store.reset();
    for (const auto& [seed, packet] : held) {
        ExpectPayload(*packet, kPacketBytes, seed);
    }
}

} // namespace
