// The hand-over point between a player's reader thread, which appends the
// demuxed packets of the audio stream, and the decoder stage, which takes
// them from the head on the audio device's thread.
//
// Every field is guarded by m_mutex. m_byteSize is also read without it by
// the reader, only to throttle reading.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
}

#include "audio/device_client.h"
#include "platform/condition.h"
#include "platform/lock.h"

// Fixed charge per queued packet in m_byteSize, whatever a node occupies.
constexpr int32_t kPacketNodeOverhead = 88;

// The records queued as the in-band markers, each with its PacketKind.
// Neither owns a payload, and neither is ever written after the library has
// been loaded.
extern const AVPacket g_flushPacket;
extern const AVPacket g_eofPacket;

// Blanks a record whose payload the queue has taken over, without releasing
// that payload.
void ForgetPacketPayload(AVPacket& packet);

struct PacketNode {
    AVPacket m_packet; // a complete copy of the queued record
    PacketKind m_kind;
    PacketNode* m_next;
};

class PacketQueue {
  public:
    PacketQueue() = default; // empty and aborted
    ~PacketQueue();
    PacketQueue(const PacketQueue&) = delete;
    PacketQueue& operator=(const PacketQueue&) = delete;

    // Appends a copy of the record, taking over its payload. 0 queued; -1
    // refused (aborted, or no memory), payload untouched.
    int Put(const AVPacket& packet, PacketKind kind = PacketKind::Audio);

    // Takes the head into packet, overwriting it without releasing it, and
    // tells what it is. 1 taken; -1 nothing taken (aborted, or held back by
    // the duration gate). Waits for a packet only when the gate passes an
    // empty queue. When flushCountAtTake is given, it receives FlushCount()
    // as of the take.
    int Get(AVPacket& packet, PacketKind* kind = nullptr, uint64_t* flushCountAtTake = nullptr);

    // Releases every queued packet; the abort request and the minimum stay.
    void Flush();

    // Sets the abort request; a waiting Get returns at once.
    void Abort();
    // Clears the abort request and queues the flush marker, in one hold, when
    // the queue was aborted (a start after an open, a stop or the end). A
    // queue that runs (a resume after a pause) is left as it is: a marker
    // behind its packets would reset the decoder in the middle of the
    // stream, which in MP3 garbles the frames after it.
    void StartWithFlushMarker();
    // Queues the flush marker (refused while aborted).
    void PutFlushMarker();
    // Queues the end marker; false when refused (aborted, or no memory).
    bool PutEndMarker();

    // The reader says whether it is holding back because of its preload
    // limit. While it is, the queue is as full as it will get, so the
    // duration gate lets packets through instead of waiting for more.
    void SetProducerHoldingBack(bool holdingBack);

    // Sets the duration gate's threshold, in ticks of the stream.
    void SetMinDuration(int32_t minDuration);

    // How many times Flush has run; a decision based on a packet taken
    // before a flush is stale once this has moved on.
    uint64_t FlushCount() const { return m_flushCount.load(); }

    int64_t ByteSize() const { return m_byteSize.load(); }
    // The duration of the packets queued, in ticks of the stream.
    int64_t QueuedDuration();

    PacketNode* m_first = nullptr;
    PacketNode* m_last = nullptr;
    std::atomic<int64_t> m_byteSize{0};
    // 64 bits: a long queue in a fine time base must not overflow the gate.
    int64_t m_durationSum = 0;
    int32_t m_minDuration = 0;
    int32_t m_abortRequest = 1;

  private:
    PlatformLock m_mutex;
    PlatformCondition m_cond;

    // Put, for a caller that holds m_mutex.
    int PutHolding(const AVPacket& packet, PacketKind kind);
    bool GatePasses() const;
    PacketNode* NewNode();
    void RecycleNode(PacketNode* node);
    void TrimSpareNodes();

    // Nodes taken off the queue, kept for the next Put instead of going back
    // to the allocator for every packet: the device thread returns them, the
    // reader takes them. Guarded by m_mutex.
    PacketNode* m_spareNodes = nullptr;
    int m_spareCount = 0;

    int m_endMarkers = 0; // end markers queued: the duration gate is open while any is
    bool m_producerHoldingBack = false;
    // The time buffering was reached, and the queue has not run dry since
    // (nor been flushed): the gate stays open.
    bool m_buffered = false;
    std::atomic<uint64_t> m_flushCount{0}; // written under m_mutex
};
