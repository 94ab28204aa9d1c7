#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "engine/packet_queue.h"
#include "support/test_inspector.h"

// The sanitizer runtimes (ASan, TSan) count the bytes their allocator has
// handed out and not had back; without one the symbol is absent.
extern "C" __attribute__((weak)) size_t __sanitizer_get_current_allocated_bytes();

namespace {

// The bytes the heap has handed out and not had back, whichever allocator
// serves this build.
size_t AllocatedBytes()
{
    if (__sanitizer_get_current_allocated_bytes != nullptr) {
        return __sanitizer_get_current_allocated_bytes();
    }
    return mallinfo2().uordblks;
}

// A refcounted packet of the given size and duration.
AVPacket* MakePacket(int size, int64_t duration)
{
    AVPacket* packet = av_packet_alloc();
    EXPECT_EQ(av_new_packet(packet, size), 0);
    packet->duration = duration;
    return packet;
}

class PacketQueueTest : public ::testing::Test {
  protected:
    // Puts as the reader does: the queue takes the payload.
    int Put(int size, int64_t duration)
    {
        AVPacket* packet = MakePacket(size, duration);
        const int result = queue.Put(*packet);
        if (result == 0) {
            ForgetPacketPayload(*packet);
        }
        av_packet_free(&packet);
        return result;
    }

    int PutMarker(PacketKind kind)
    {
        return queue.Put(kind == PacketKind::End ? g_eofPacket : g_flushPacket, kind);
    }

    int Get(PacketKind* kind = nullptr)
    {
        AVPacket taken{};
        const int result = queue.Get(taken, kind);
        av_packet_unref(&taken);
        return result;
    }

    void Open()
    {
        queue.StartWithFlushMarker();
        EXPECT_EQ(Get(), 1);
    }

    PacketQueue queue;
};

TEST_F(PacketQueueTest, StartsAbortedAndRefusesPut)
{
    EXPECT_EQ(Put(1000, 10), -1);
    EXPECT_EQ(queue.ByteSize(), 0);
    EXPECT_TRUE(TestInspector::QueueEmpty(queue));
    EXPECT_EQ(Get(), -1);
}

TEST_F(PacketQueueTest, ByteSizeCountsEightyEightPerNode)
{
    Open();
    EXPECT_EQ(Put(1000, 0), 0);
    EXPECT_EQ(queue.ByteSize(), 1088);
    EXPECT_EQ(PutMarker(PacketKind::Flush), 0);
    EXPECT_EQ(queue.ByteSize(), 1176);
    EXPECT_EQ(queue.QueuedDuration(), 0);
}

TEST_F(PacketQueueTest, DurationGate)
{
    Open();
    queue.SetMinDuration(100);
    EXPECT_EQ(Put(10, 60), 0);
    EXPECT_EQ(Get(), -1) << "60 of 100 buffered";
    EXPECT_EQ(Put(10, 40), 0);
    EXPECT_EQ(Get(), 1) << "exactly the minimum passes";
    EXPECT_EQ(Get(), 1) << "40 left: once buffered, played down to the last packet";
    EXPECT_EQ(Put(10, 60), 0);
    EXPECT_EQ(Get(), -1) << "run dry, it buffers again: 60 of 100";
    EXPECT_EQ(PutMarker(PacketKind::End), 0);
    EXPECT_EQ(Get(), 1) << "the end of stream at the tail lifts the gate";
    EXPECT_EQ(Get(), 1);
    EXPECT_EQ(Get(), -1) << "empty again";
}

TEST_F(PacketQueueTest, AFlushBuffersAgain)
{
    Open();
    queue.SetMinDuration(100);
    EXPECT_EQ(Put(10, 100), 0);
    EXPECT_EQ(Put(10, 50), 0);
    EXPECT_EQ(Get(), 1);
    queue.Flush();
    EXPECT_EQ(Put(10, 50), 0);
    EXPECT_EQ(Get(), -1) << "a seek's flush waits for the time buffering again";
}

TEST_F(PacketQueueTest, TheEndKeepsTheGateOpenWithAFlushMarkerBehindIt)
{
    // A Play that resumes once the end is queued puts its flush marker
    // behind the end: what is left must still drain to the end.
    Open();
    queue.SetMinDuration(100);
    EXPECT_EQ(Put(10, 60), 0);
    EXPECT_EQ(PutMarker(PacketKind::End), 0);
    EXPECT_EQ(PutMarker(PacketKind::Flush), 0);
    for (const PacketKind expected : {PacketKind::Audio, PacketKind::End}) {
        PacketKind kind = PacketKind::Audio;
        ASSERT_EQ(Get(&kind), 1);
        EXPECT_EQ(kind, expected);
    }
    EXPECT_EQ(Get(), -1) << "the end taken, the gate holds again";
    EXPECT_EQ(PutMarker(PacketKind::End), 0);
    queue.Flush();
    EXPECT_EQ(Put(10, 60), 0);
    EXPECT_EQ(Get(), -1) << "a flushed end lifts the gate no more";
}

TEST_F(PacketQueueTest, PacketsWithoutDurationWaitForTheEndOrAFullQueue)
{
    Open();
    queue.SetMinDuration(1);
    EXPECT_EQ(Put(10, 0), 0);
    EXPECT_EQ(Get(), -1);
    queue.SetProducerHoldingBack(true);
    EXPECT_EQ(Get(), 1) << "the reader holds back: nothing more will come";
    EXPECT_EQ(Get(), -1) << "an empty queue never passes a positive minimum";
}

TEST_F(PacketQueueTest, DurationSumDoesNotOverflow32Bits)
{
    Open();
    queue.SetMinDuration(std::numeric_limits<int32_t>::max());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Put(1, INT64_C(1) << 30), 0);
    }
    EXPECT_EQ(queue.QueuedDuration(), INT64_C(3) << 30);
    EXPECT_EQ(Get(), 1);
}

// Durations a source may write into its packets (a Matroska BlockDuration of
// 2^63 - 1, a negative or missing one): the sums stay exact and in range,
// which UndefinedBehaviorSanitizer builds check, and the gate opens on a
// packet of any positive duration once enough of them are queued.
TEST_F(PacketQueueTest, DurationsFromTheSourceNeverOverflowTheSum)
{
    struct Case {
        int64_t duration;
        bool passesTheGate; // with three queued against a minimum of INT32_MAX
    };
    const Case cases[] = {
        {std::numeric_limits<int64_t>::max(), true},
        {std::numeric_limits<int64_t>::max() / 2, true},
        {std::numeric_limits<int64_t>::min(), false},
        {AV_NOPTS_VALUE, false},
        {-1, false},
    };
    for (const Case& c : cases) {
        queue.Abort(); // each case from a stopped queue, which a start gives its flush marker
        queue.SetMinDuration(0);
        Open();
        queue.SetMinDuration(std::numeric_limits<int32_t>::max());
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(Put(1, c.duration), 0);
        }
        EXPECT_GE(queue.QueuedDuration(), 0) << c.duration;
        EXPECT_EQ(Get() == 1, c.passesTheGate) << c.duration;
        queue.SetProducerHoldingBack(true);
        while (Get() == 1) {
        }
        queue.SetProducerHoldingBack(false);
        EXPECT_EQ(queue.QueuedDuration(), 0) << c.duration << ": what Get takes off is what Put added";
    }
}

// A queue past 256 MiB (no preload limit on a fast source) is told of once
// in a debug build; the packets' payloads are not needed for their sizes.
TEST_F(PacketQueueTest, ADebugBuildTellsOnceOfAQueuePast256MiB)
{
#ifdef NDEBUG
    GTEST_SKIP() << "release builds say nothing";
#endif
    Open();
    AVPacket large{};
    large.size = 100 << 20;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(queue.Put(large), 0);
    EXPECT_EQ(queue.Put(large), 0);
    const std::string below = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(below, "") << "200 MiB is not told of";
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(queue.Put(large), 0);
    }
    const std::string told = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(told.find("preload 0"), std::string::npos) << told;
    EXPECT_EQ(told.find('\n'), told.size() - 1) << "once: " << told;
    queue.Flush();
}

TEST_F(PacketQueueTest, GetWaitsOnAnEmptyQueueUntilPutOrAbort)
{
    Open();
    for (const bool wakeByAbort : {false, true}) {
        std::atomic<int> result{0};
        std::thread consumer([&] { result = Get(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(result.load(), 0) << "still waiting";
        if (wakeByAbort) {
            queue.Abort();
        } else {
            EXPECT_EQ(Put(10, 1), 0);
        }
        consumer.join();
        EXPECT_EQ(result.load(), wakeByAbort ? -1 : 1);
    }
}

TEST_F(PacketQueueTest, FlushEmptiesButKeepsAbortAndMinimum)
{
    Open();
    queue.SetMinDuration(7);
    EXPECT_EQ(Put(500, 3), 0);
    EXPECT_EQ(PutMarker(PacketKind::Flush), 0);
    const uint64_t before = queue.FlushCount();
    queue.Flush();
    EXPECT_EQ(queue.FlushCount(), before + 1);
    EXPECT_TRUE(TestInspector::QueueEmpty(queue));
    EXPECT_EQ(queue.ByteSize(), 0);
    EXPECT_EQ(queue.QueuedDuration(), 0);
    EXPECT_EQ(TestInspector::QueueMinDuration(queue), 7);
    EXPECT_FALSE(TestInspector::QueueAborted(queue));
    EXPECT_EQ(g_flushPacket.buf, nullptr) << "the static marker owns nothing";
}

TEST_F(PacketQueueTest, EachRecordIsTakenWithItsKind)
{
    Open();
    EXPECT_EQ(PutMarker(PacketKind::End), 0);
    EXPECT_EQ(Put(10, 1), 0);
    EXPECT_EQ(PutMarker(PacketKind::Flush), 0);
    for (const PacketKind expected : {PacketKind::End, PacketKind::Audio, PacketKind::Flush}) {
        PacketKind kind = PacketKind::Audio;
        ASSERT_EQ(Get(&kind), 1);
        EXPECT_EQ(kind, expected);
    }
    EXPECT_EQ(g_eofPacket.data, nullptr) << "a marker carries no bytes";
    EXPECT_EQ(g_eofPacket.size, 0);
}

TEST_F(PacketQueueTest, StartQueuesTheFlushMarkerFirst)
{
    queue.StartWithFlushMarker();
    EXPECT_EQ(Put(10, 1), 0);
    PacketKind kind = PacketKind::Audio;
    EXPECT_EQ(Get(&kind), 1);
    EXPECT_EQ(kind, PacketKind::Flush);
    EXPECT_EQ(Get(&kind), 1);
    EXPECT_EQ(Put(10, 1), 0);
    queue.StartWithFlushMarker();
    EXPECT_EQ(Get(&kind), 1);
    EXPECT_EQ(kind, PacketKind::Audio) << "a resume queues no marker behind the packets";
    EXPECT_TRUE(TestInspector::QueueEmpty(queue));
    queue.Abort();
    queue.PutFlushMarker();
    queue.Flush();
    EXPECT_TRUE(TestInspector::QueueEmpty(queue)) << "an aborted queue refuses the marker";
}

} // namespace

// Steady playback under the default preload limit: the device takes up to a
// quarter of the limit's worth of the smallest packets (markers, charged
// kPacketNodeOverhead each) before the reader queues as many again. Taking
// them must free nothing (the device thread never goes to the allocator),
// and queueing them again must allocate nothing (every node is recycled).
TEST_F(PacketQueueTest, RecyclesTheNodesOfAQuarterOfTheDefaultLimitWithoutTheAllocator)
{
    constexpr int kNodes = 256 * 1024 / kPacketNodeOverhead;
    Open();
    for (int i = 0; i < kNodes; ++i) {
        ASSERT_EQ(PutMarker(PacketKind::Flush), 0);
    }
    for (int round = 0; round < 3; ++round) {
        const size_t queued = AllocatedBytes();
        for (int i = 0; i < kNodes; ++i) {
            ASSERT_EQ(Get(), 1);
        }
        EXPECT_EQ(AllocatedBytes(), queued) << "round " << round << ": taking packets gave memory back";
        for (int i = 0; i < kNodes; ++i) {
            ASSERT_EQ(PutMarker(PacketKind::Flush), 0);
        }
        EXPECT_EQ(AllocatedBytes(), queued) << "round " << round << ": queueing again allocated";
    }
}
