// Where the reader keeps the payloads of the packets it queues: copied into
// large blocks instead of each in its own allocation from the demuxer. A
// queue without a preload limit can hold a whole file; grown one packet at a
// time, the heap asks the system for more memory for nearly every packet.
// Grown a block at a time, it asks about once per block.
//
// Only the reader thread calls the store. Each queued packet holds a use of
// its block, so a block lives as long as any packet in it, whichever thread
// lets go of the last one; the store reuses a block once its own use is the
// only one left. The uses are counted here, not by FFmpeg's buffer
// references, so that the hand-over of a block from the thread that last
// read it to the one that refills it is an atomic of this library's own.
#pragma once

#include <cstddef>

extern "C" {
#include <libavcodec/packet.h>
}

struct PayloadBlock;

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
    PayloadBlock* TakeBlock();
    void AppendFilled(PayloadBlock* block);

    PayloadBlock* m_current = nullptr; // the block being filled
    size_t m_currentUsed = 0;
    // Full blocks, some still in use, oldest first.
    PayloadBlock* m_filledFirst = nullptr;
    PayloadBlock* m_filledLast = nullptr;
};
