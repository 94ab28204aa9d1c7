// Where the reader keeps the payloads of the packets it queues: copied into
// large blocks instead of each in its own allocation from the demuxer. A
// queue without a preload limit can hold a whole file; grown one packet at a
// time, the heap asks the system for more memory for nearly every packet.
// Grown a block at a time, it asks about once per block.
//
// Only the reader thread calls the store. Each queued packet holds a
// reference to its block, so a block lives as long as any packet in it,
// whichever thread drops the last one; the store reuses a block once it
// holds the only reference left.
#pragma once

#include <cstddef>

extern "C" {
#include <libavcodec/packet.h>
}

class PacketPayloadStore {
  public:
    PacketPayloadStore() = default;
    ~PacketPayloadStore();
    PacketPayloadStore(const PacketPayloadStore&) = delete;
    PacketPayloadStore& operator=(const PacketPayloadStore&) = delete;

    // Makes the packet's payload reference-counted, moving it into a block
    // (a payload too large to share one keeps a buffer of its own). Side data
    // and timestamps stay. 0, or a negative AVERROR with the packet
    // untouched.
    int Adopt(AVPacket& packet);

    // Releases the blocks no packet uses any more; the reader calls it as it
    // leaves, so that a stopped player does not hold a whole file's worth.
    void ReleaseIdleBlocks();

  private:
    AVBufferRef* TakeBlock();
    void AppendFilled(AVBufferRef* block);

    AVBufferRef* m_current = nullptr; // the block being filled
    size_t m_currentUsed = 0;
    // Full blocks, some still in use, oldest first: linked through each
    // block's header, so that keeping them allocates nothing.
    AVBufferRef* m_filledFirst = nullptr;
    AVBufferRef* m_filledLast = nullptr;
};
