#include "engine/packet_payload_store.h"

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <atomic>
#include <cstring>
#include <new>

// The front of each block; payloads follow it.
struct PayloadBlock {
    // One use for the store while it holds the block, one for each packet
    // buffer made in it.
    std::atomic<int> m_uses{1};
    PayloadBlock* m_next = nullptr; // the store's list of filled blocks
};

namespace {

// Large enough that a block stands for many packets (60 of a WAV's, hundreds
// of an MP3's), small enough that a short queue wastes little.
constexpr size_t kBlockBytes = 256 * 1024;
// A larger payload keeps its own buffer: a block holds at least four.
constexpr size_t kLargestSharedPayload = kBlockBytes / 4;
// Each payload starts where a fresh allocation would: decoders may read it
// with aligned vector loads.
constexpr size_t kPayloadAlignment = 64;

constexpr size_t AlignUp(size_t bytes)
{
    return (bytes + kPayloadAlignment - 1) / kPayloadAlignment * kPayloadAlignment;
}

constexpr size_t kHeaderBytes = AlignUp(sizeof(PayloadBlock));

uint8_t* BlockBytes(PayloadBlock* block)
{
    return reinterpret_cast<uint8_t*>(block);
}

PayloadBlock* NewBlock()
{
    void* memory = av_malloc(kBlockBytes);
    return memory == nullptr ? nullptr : new (memory) PayloadBlock();
}

// Ends one use; the last one frees the block. Acquire and release, so that
// whatever the ending use read of the block happens before the block is
// refilled or freed.
void EndUse(PayloadBlock* block)
{
    if (block->m_uses.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block->~PayloadBlock();
        av_free(block);
    }
}

// FFmpeg calls this on the thread that drops a packet buffer's last
// reference: the device thread after decoding, or whichever thread flushes.
void ReleasePayload(void* block, uint8_t* /*payload*/)
{
    EndUse(static_cast<PayloadBlock*>(block));
}

// No packet uses the block: only the store's own use is left, and only the
// store adds uses.
bool Idle(const PayloadBlock* block)
{
    return block->m_uses.load(std::memory_order_acquire) == 1;
}

} // namespace

PacketPayloadStore::~PacketPayloadStore()
{
    // A packet still using a block keeps it alive past the store.
    while (m_filledFirst != nullptr) {
        PayloadBlock* next = m_filledFirst->m_next;
        EndUse(m_filledFirst);
        m_filledFirst = next;
    }
    if (m_current != nullptr) {
        EndUse(m_current);
    }
}

int PacketPayloadStore::Adopt(AVPacket& packet)
{
    const size_t size = packet.size > 0 ? static_cast<size_t>(packet.size) : 0;
    const size_t needed = AlignUp(size + AV_INPUT_BUFFER_PADDING_SIZE);
    if (size == 0 || needed > kLargestSharedPayload) {
        return av_packet_make_refcounted(&packet);
    }
    if (m_current == nullptr || m_currentUsed + needed > kBlockBytes) {
        PayloadBlock* block = TakeBlock();
        if (block == nullptr) {
            return AVERROR(ENOMEM);
        }
        if (m_current != nullptr) {
            AppendFilled(m_current);
        }
        m_current = block;
        m_currentUsed = kHeaderBytes;
    }
    uint8_t* payload = BlockBytes(m_current) + m_currentUsed;
    m_current->m_uses.fetch_add(1, std::memory_order_relaxed);
    AVBufferRef* buffer = av_buffer_create(payload, static_cast<int>(needed), &ReleasePayload, m_current, 0);
    if (buffer == nullptr) {
        m_current->m_uses.fetch_sub(1, std::memory_order_relaxed);
        return AVERROR(ENOMEM);
    }
    std::memcpy(payload, packet.data, size);
    std::memset(payload + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    m_currentUsed += needed;
    av_buffer_unref(&packet.buf); // a payload without a buffer belongs to the demuxer
    packet.buf = buffer;
    packet.data = payload;
    return 0;
}

// The oldest filled block that is idle again, or a new one.
PayloadBlock* PacketPayloadStore::TakeBlock()
{
    PayloadBlock* previous = nullptr;
    for (PayloadBlock* block = m_filledFirst; block != nullptr; block = block->m_next) {
        if (Idle(block)) {
            (previous == nullptr ? m_filledFirst : previous->m_next) = block->m_next;
            if (m_filledLast == block) {
                m_filledLast = previous;
            }
            return block;
        }
        previous = block;
    }
    return NewBlock();
}

void PacketPayloadStore::AppendFilled(PayloadBlock* block)
{
    block->m_next = nullptr;
    (m_filledLast == nullptr ? m_filledFirst : m_filledLast->m_next) = block;
    m_filledLast = block;
}

void PacketPayloadStore::ReleaseIdleBlocks()
{
    PayloadBlock* kept = m_filledFirst;
    m_filledFirst = nullptr;
    m_filledLast = nullptr;
    while (kept != nullptr) {
        PayloadBlock* next = kept->m_next;
        if (Idle(kept)) {
            EndUse(kept);
        } else {
            AppendFilled(kept);
        }
        kept = next;
    }
    if (m_current != nullptr && Idle(m_current)) {
        EndUse(m_current);
        m_current = nullptr;
    }
}
