#include "engine/packet_payload_store.h"

extern "C" {
#include <libavcodec/defs.h>
#include <libavutil/buffer.h>
#include <libavutil/error.h>
}

#include <cstring>

namespace {

// Large enough that a block stands for many packets (60 of a WAV's, hundreds
// of an MP3's), small enough that a short queue wastes little.
constexpr size_t kBlockBytes = 256 * 1024;
// A larger payload keeps its own buffer: a block holds at least four.
constexpr size_t kLargestSharedPayload = kBlockBytes / 4;
// Each payload starts where a fresh allocation would: decoders may read it
// with aligned vector loads.
constexpr size_t kPayloadAlignment = 64;

// The front of each block links it into the store's list of filled blocks;
// payloads follow it.
struct BlockHeader {
    AVBufferRef* m_next;
};
constexpr size_t kHeaderBytes =
    (sizeof(BlockHeader) + kPayloadAlignment - 1) / kPayloadAlignment * kPayloadAlignment;

BlockHeader& HeaderOf(AVBufferRef* block)
{
    return *reinterpret_cast<BlockHeader*>(block->data);
}

size_t AlignUp(size_t bytes)
{
    return (bytes + kPayloadAlignment - 1) / kPayloadAlignment * kPayloadAlignment;
}

// No queued packet refers to the block: only the store's own reference is
// left, and only the store makes new ones.
bool Idle(AVBufferRef* block)
{
    return av_buffer_get_ref_count(block) == 1;
}

} // namespace

PacketPayloadStore::~PacketPayloadStore()
{
    // A packet still holding a block keeps it alive past the store.
    while (m_filledFirst != nullptr) {
        AVBufferRef* next = HeaderOf(m_filledFirst).m_next;
        av_buffer_unref(&m_filledFirst);
        m_filledFirst = next;
    }
    av_buffer_unref(&m_current);
}

int PacketPayloadStore::Adopt(AVPacket& packet)
{
    const size_t size = packet.size > 0 ? static_cast<size_t>(packet.size) : 0;
    const size_t needed = AlignUp(size + AV_INPUT_BUFFER_PADDING_SIZE);
    if (size == 0 || needed > kLargestSharedPayload) {
        return av_packet_make_refcounted(&packet);
    }
    if (m_current == nullptr || m_currentUsed + needed > kBlockBytes) {
        AVBufferRef* block = TakeBlock();
        if (block == nullptr) {
            return AVERROR(ENOMEM);
        }
        if (m_current != nullptr) {
            AppendFilled(m_current);
        }
        m_current = block;
        m_currentUsed = kHeaderBytes;
    }
    AVBufferRef* reference = av_buffer_ref(m_current);
    if (reference == nullptr) {
        return AVERROR(ENOMEM);
    }
    uint8_t* payload = m_current->data + m_currentUsed;
    std::memcpy(payload, packet.data, size);
    std::memset(payload + size, 0, AV_INPUT_BUFFER_PADDING_SIZE);
    m_currentUsed += needed;
    av_buffer_unref(&packet.buf); // a payload without a buffer belongs to the demuxer
    packet.buf = reference;
    packet.data = payload;
    return 0;
}

// The oldest filled block that is idle again, or a new one.
AVBufferRef* PacketPayloadStore::TakeBlock()
{
    AVBufferRef* previous = nullptr;
    for (AVBufferRef* block = m_filledFirst; block != nullptr; block = HeaderOf(block).m_next) {
        if (Idle(block)) {
            AVBufferRef* next = HeaderOf(block).m_next;
            (previous == nullptr ? m_filledFirst : HeaderOf(previous).m_next) = next;
            if (m_filledLast == block) {
                m_filledLast = previous;
            }
            return block;
        }
        previous = block;
    }
    return av_buffer_alloc(kBlockBytes);
}

void PacketPayloadStore::AppendFilled(AVBufferRef* block)
{
    HeaderOf(block).m_next = nullptr;
    (m_filledLast == nullptr ? m_filledFirst : HeaderOf(m_filledLast).m_next) = block;
    m_filledLast = block;
}

void PacketPayloadStore::ReleaseIdleBlocks()
{
    AVBufferRef* kept = m_filledFirst;
    m_filledFirst = nullptr;
    m_filledLast = nullptr;
    while (kept != nullptr) {
        AVBufferRef* next = HeaderOf(kept).m_next;
        if (Idle(kept)) {
            av_buffer_unref(&kept);
        } else {
            AppendFilled(kept);
        }
        kept = next;
    }
    if (m_current != nullptr && Idle(m_current)) {
        av_buffer_unref(&m_current);
    }
}
