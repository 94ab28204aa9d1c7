#include "engine/packet_queue.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <limits>

extern "C" {
#include <libavutil/avutil.h>
#include <libavutil/mem.h>
}

namespace {

// What a freshly initialised packet record holds, leaving data and size.
void ResetPacketFields(AVPacket& packet)
{
    packet.buf = nullptr;
    packet.pts = AV_NOPTS_VALUE;
    packet.dts = AV_NOPTS_VALUE;
    packet.stream_index = 0;
    packet.flags = 0;
    packet.side_data = nullptr;
    packet.side_data_elems = 0;
    packet.duration = 0;
    packet.pos = -1;
    packet.opaque = nullptr;
    packet.opaque_ref = nullptr;
    packet.time_base = AVRational{0, 1};
}

// What a packet counts for in the duration sum. A source may put any 64-bit
// value in a packet's duration (a Matroska BlockDuration of 2^63 - 1, say);
// counted as 0 to INT32_MAX ticks, beyond the largest time buffering the
// gate asks for, the sum of any queue stays far from overflowing, and what
// Get takes off is what Put added.
int64_t GateDuration(const AVPacket& packet)
{
    return std::clamp<int64_t>(packet.duration, 0, std::numeric_limits<int32_t>::max());
}

// A queue this large most likely reads without a preload limit from a
// source faster than real time, which grows it until the process runs out
// of memory: debug builds say so once, on standard error.
#ifdef NDEBUG
void TellOnceOfALargeQueue(int64_t /*bytes*/) {}
#else
constexpr int64_t kLargeQueueBytes = int64_t{256} << 20;
std::atomic<bool> g_largeQueueTold{false};

void TellOnceOfALargeQueue(int64_t bytes)
{
    if (bytes > kLargeQueueBytes && !g_largeQueueTold.exchange(true)) {
        std::fprintf(
            stderr,
            "velqoplayer (debug build): a packet queue holds %lld MiB; with preload 0 (no limit) it grows as "
            "fast as the source delivers\n",
            static_cast<long long>(bytes >> 20));
    }
}
#endif

AVPacket MarkerRecord()
{
    AVPacket packet{};
    ResetPacketFields(packet);
    return packet;
}

} // namespace

// Initialised once, when the library is loaded: players constructed while
// another one plays must not write records that its threads are reading.
const AVPacket g_eofPacket = MarkerRecord();
const AVPacket g_flushPacket = MarkerRecord();
const AVPacket g_seamPacket = MarkerRecord();

void ForgetPacketPayload(AVPacket& packet)
{
    ResetPacketFields(packet);
    packet.data = nullptr;
    packet.size = 0;
}

PacketQueue::~PacketQueue()
{
    Flush();
    while (m_spareNodes != nullptr) {
        PacketNode* next = m_spareNodes->m_next;
        av_free(m_spareNodes);
        m_spareNodes = next;
    }
}

int PacketQueue::Put(const AVPacket& packet, PacketKind kind)
{
    ScopedLock hold(m_mutex);
    return PutHolding(packet, kind);
}

int PacketQueue::PutHolding(const AVPacket& packet, PacketKind kind)
{
    if (m_abortRequest != 0) {
        return -1;
    }
    PacketNode* node = NewNode();
    if (node == nullptr) {
        return -1;
    }
    node->m_packet = packet;
    node->m_kind = kind;
    node->m_next = nullptr;
    if (m_last == nullptr) {
        m_first = node;
    } else {
        m_last->m_next = node;
    }
    m_last = node;
    m_byteSize += static_cast<int64_t>(packet.size) + kPacketNodeOverhead;
    TellOnceOfALargeQueue(m_byteSize.load());
    m_durationSum += GateDuration(packet);
    m_buffered = m_buffered || m_durationSum >= m_minDuration;
    if (kind == PacketKind::End) {
        ++m_endMarkers;
    }
    m_cond.NotifyAll(); // only the device thread ever waits
    return 0;
}

PacketNode* PacketQueue::NewNode()
{
    if (m_spareNodes == nullptr) {
        return static_cast<PacketNode*>(av_malloc(sizeof(PacketNode)));
    }
    PacketNode* node = m_spareNodes;
    m_spareNodes = node->m_next;
    --m_spareCount;
    return node;
}

// Any thread, the device's included: it only links the node, so taking a
// packet never frees.
void PacketQueue::RecycleNode(PacketNode* node)
{
    node->m_next = m_spareNodes;
    m_spareNodes = node;
    ++m_spareCount;
}

// Between refills the device returns as many nodes as the reader queues at
// its next wake-up, a quarter of the preload limit: with the default limit
// (1024 KiB) at most 256 KiB / kPacketNodeOverhead = 2,978 nodes, so steady
// playback queues every packet in a recycled node. Beyond this (a larger
// limit, a queue without one, a flushed long queue) the spares go back to
// the allocator at the next flush, on the thread that flushes.
void PacketQueue::TrimSpareNodes()
{
    constexpr int kMaxSpareNodes = 3072;
    while (m_spareCount > kMaxSpareNodes) {
        PacketNode* node = m_spareNodes;
        m_spareNodes = node->m_next;
        --m_spareCount;
        av_free(node);
    }
}

bool PacketQueue::GatePasses() const
{
    if (m_durationSum >= m_minDuration) {
        return true;
    }
    // Once the end is queued nothing more comes before it: a flush marker
    // queued behind it (a Play that resumes) must not close the gate again.
    // Once the time buffering has been reached, the queue is played down to
    // its last packet before it buffers again: a source slower than its
    // bitrate then rebuffers in a few long waits, not in a short one before
    // every packet, and what a broken source gave is heard before it waits.
    return m_endMarkers > 0 || (m_first != nullptr && (m_producerHoldingBack || m_buffered));
}

int PacketQueue::Get(AVPacket& packet, PacketKind* kind, uint64_t* flushCountAtTake)
{
    ScopedLock hold(m_mutex);
    int result = -1;
    while (m_abortRequest == 0 && GatePasses()) {
        PacketNode* node = m_first;
        if (node != nullptr) {
            m_first = node->m_next;
            if (m_first == nullptr) {
                m_last = nullptr;
            }
            m_byteSize -= static_cast<int64_t>(node->m_packet.size) + kPacketNodeOverhead;
            m_durationSum -= GateDuration(node->m_packet);
            m_buffered = m_buffered && m_first != nullptr; // played dry: buffers again
            if (node->m_kind == PacketKind::End) {
                --m_endMarkers;
            }
            packet = node->m_packet;
            if (kind != nullptr) {
                *kind = node->m_kind;
            }
            RecycleNode(node);
            if (flushCountAtTake != nullptr) {
                *flushCountAtTake = m_flushCount;
            }
            result = 1;
            break;
        }
        m_cond.Wait(m_mutex);
    }
    return result;
}

void PacketQueue::Flush()
{
    ScopedLock hold(m_mutex);
    PacketNode* node = m_first;
    while (node != nullptr) {
        PacketNode* next = node->m_next;
        av_packet_unref(&node->m_packet);
        RecycleNode(node);
        node = next;
    }
    TrimSpareNodes();
    m_first = nullptr;
    m_last = nullptr;
    m_byteSize = 0;
    m_durationSum = 0;
    m_buffered = false;
    m_endMarkers = 0;
    ++m_flushCount;
}

void PacketQueue::Abort()
{
    ScopedLock hold(m_mutex);
    m_abortRequest = 1;
    m_cond.NotifyAll();
}

void PacketQueue::StartWithFlushMarker()
{
    ScopedLock hold(m_mutex);
    if (m_abortRequest == 0) {
        return; // a resume: the decoder goes on with the packets it was given
    }
    m_abortRequest = 0;
    PutHolding(g_flushPacket, PacketKind::Flush);
}

void PacketQueue::PutFlushMarker()
{
    Put(g_flushPacket, PacketKind::Flush);
}

bool PacketQueue::PutEndMarker()
{
    return Put(g_eofPacket, PacketKind::End) == 0;
}

void PacketQueue::PutSeamMarker()
{
    Put(g_seamPacket, PacketKind::Seam);
}

bool PacketQueue::TakeBackEndMarker()
{
    ScopedLock hold(m_mutex);
    return TakeBackHolding(PacketKind::End, false);
}

bool PacketQueue::TakeBackFromSeam()
{
    ScopedLock hold(m_mutex);
    return TakeBackHolding(PacketKind::Seam, true);
}

bool PacketQueue::TakeBackHolding(PacketKind kind, bool andAfter)
{
    PacketNode* before = nullptr;
    PacketNode* node = m_first;
    while (node != nullptr && node->m_kind != kind) {
        before = node;
        node = node->m_next;
    }
    if (node == nullptr) {
        return false;
    }
    PacketNode* rest = andAfter ? nullptr : node->m_next;
    (before == nullptr ? m_first : before->m_next) = rest;
    if (rest == nullptr) {
        m_last = before;
    }
    while (node != nullptr) {
        PacketNode* next = andAfter ? node->m_next : nullptr;
        DropNode(node);
        node = next;
    }
    return true;
}

void PacketQueue::DropNode(PacketNode* node)
{
    m_byteSize -= static_cast<int64_t>(node->m_packet.size) + kPacketNodeOverhead;
    m_durationSum -= GateDuration(node->m_packet);
    if (node->m_kind == PacketKind::End) {
        --m_endMarkers;
    }
    av_packet_unref(&node->m_packet);
    RecycleNode(node);
}

void PacketQueue::SetProducerHoldingBack(bool holdingBack)
{
    // No signal: a Get that waits does so on an empty queue, which this does
    // not open, and a refused Get is retried by the next device call.
    ScopedLock hold(m_mutex);
    m_producerHoldingBack = holdingBack;
}

void PacketQueue::SetMinDuration(int32_t minDuration)
{
    ScopedLock hold(m_mutex);
    m_minDuration = minDuration;
}

int64_t PacketQueue::QueuedDuration()
{
    ScopedLock hold(m_mutex);
    return m_durationSum;
}
