// The seam between a source and the next one queued behind it: the decoder
// the reader opened for the next source, handed to the device thread, which
// takes it over once the last sample of the current source has been decoded,
// and the current source's decoder, handed back to be freed off the device
// thread.
//
// Threads: the reader offers a decoder before it queues the seam marker; the
// device thread claims it once it has taken that marker, so a thread that
// takes the marker back out of the queue (a take-back, a seek, a stop) knows
// that the device never will and takes the decoder back. The device thread
// retires the decoder it replaced; the reader (or Close) frees it. Each slot
// is one atomic pointer.
#pragma once

#include <atomic>

#include "audio/decoder_state.h"

class DeviceClient;

class SeamHandOver {
  public:
    SeamHandOver() = default;
    ~SeamHandOver();
    SeamHandOver(const SeamHandOver&) = delete;
    SeamHandOver& operator=(const SeamHandOver&) = delete;

    // Reader: the decoder opened for the next source, owned from here on.
    void Offer(DecoderState* next) { m_offered = next; }
    // A decoder is offered and not yet claimed: the current source is still
    // the one heard.
    bool Offered() const { return m_offered.load() != nullptr; }
    // Whoever took the seam marker back: the offered decoder, or null.
    DecoderState* TakeBack() { return m_offered.exchange(nullptr); }

    // The decoder the device thread replaced at the seam, or null.
    DecoderState* TakeRetired() { return m_retired.exchange(nullptr); }
    bool HasRetired() const { return m_retired.load() != nullptr; }

    // Every thread has let go of the device path (Close): frees what is
    // offered and what is retired.
    void Release();

    // Device thread (or the transport lock holder while the quit is raised,
    // when the device decodes nothing): the current decoder has given its
    // last sample; the offered one takes its place. False when none was
    // offered.
    bool Cross(DecoderState& current);

  private:
    std::atomic<DecoderState*> m_offered{nullptr};
    std::atomic<DecoderState*> m_retired{nullptr};
};

// Frees a decoder made for a next source, or handed back from a seam.
void FreeSeamDecoder(DecoderState* decoder);
