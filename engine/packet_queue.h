// The hand-over point between a player's reader thread, which appends the
// demuxed packets of the audio stream, and the decoder stage, which takes
// them from the head on the audio device's thread.
//
// Every field is guarded by m_mutex, which only this class takes. The byte
// size and the flush count are also read without it.
#pragma once

#include <atomic>
#include <cstdint>

extern "C" {
#include <libavcodec/packet.h>
}

#include "audio/device_client.h"
#include "platform/condition.h"
#include "platform/lock.h"
#include "platform/thread_safety.h"

// Fixed charge per queued packet in m_byteSize, whatever a node occupies.
constexpr int32_t kPacketNodeOverhead = 88;

// The records queued as the in-band markers, each with its PacketKind.
// Neither owns a payload, and neither is ever written after the library has
// been loaded.
extern const AVPacket g_flushPacket;
extern const AVPacket g_eofPacket;
extern const AVPacket g_seamPacket;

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
    // Queues the seam marker (refused while aborted): the packets put after
    // it are the next source's.
    void PutSeamMarker();
    // Takes the end marker back out, when the device has not taken it yet:
    // true when it was queued. A next source named late follows after all.
    bool TakeBackEndMarker();
    // Takes the seam marker and every packet after it back out, when the
    // device has not taken the marker yet: true when it was queued. The
    // device then never decodes anything of the next source.
    bool TakeBackFromSeam();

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

  private:
    // The tests read the fields through it (tests/support/test_inspector.h).
    friend class TestInspector;

    // Put, for a caller that holds m_mutex.
    int PutHolding(const AVPacket& packet, PacketKind kind) REQUIRES(m_mutex);
    bool GatePasses() const REQUIRES(m_mutex);
    PacketNode* NewNode() REQUIRES(m_mutex);
    // Unlinks the first node of kind (and, with andAfter, every node behind
    // it), for a caller that holds m_mutex. False when none is queued.
    bool TakeBackHolding(PacketKind kind, bool andAfter) REQUIRES(m_mutex);
    void DropNode(PacketNode* node) REQUIRES(m_mutex);
    void RecycleNode(PacketNode* node) REQUIRES(m_mutex);
    void TrimSpareNodes() REQUIRES(m_mutex);

    // Taken by every method but the two readers of an atomic.
    PlatformLock m_mutex;
    // Get waits on it for a packet; Put and Abort wake it.
    PlatformCondition m_cond;

    // Guarded by m_mutex.
    PacketNode* m_first GUARDED_BY(m_mutex) = nullptr;
    PacketNode* m_last GUARDED_BY(m_mutex) = nullptr;
    // 64 bits: a long queue in a fine time base must not overflow the gate.
    int64_t m_durationSum GUARDED_BY(m_mutex) = 0;
    int32_t m_minDuration GUARDED_BY(m_mutex) = 0;
    int32_t m_abortRequest GUARDED_BY(m_mutex) = 1;
    // Nodes taken off the queue, kept for the next Put instead of going back
    // to the allocator for every packet: the device thread returns them, the
    // reader takes them.
    PacketNode* m_spareNodes GUARDED_BY(m_mutex) = nullptr;
    int m_spareCount GUARDED_BY(m_mutex) = 0;
    // End markers queued: the duration gate is open while any is.
    int m_endMarkers GUARDED_BY(m_mutex) = 0;
    bool m_producerHoldingBack GUARDED_BY(m_mutex) = false;
    // The time buffering was reached, and the queue has not run dry since
    // (nor been flushed): the gate stays open.
    bool m_buffered GUARDED_BY(m_mutex) = false;

    // Written under m_mutex, read without it: the reader throttles its reads
    // by the byte size, and the device thread compares flush counts.
    std::atomic<int64_t> m_byteSize{0};
    std::atomic<uint64_t> m_flushCount{0};
};
