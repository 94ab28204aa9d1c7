// The source named to follow the current one (PlayerQueueNext): its URL,
// what the reader has made of it, and, once the reader has moved on to it,
// the current source, held here until its last sample has been decoded.
//
// Threads and guards: the fields are written under the player's format lock
// (QueueNext, the take-backs of Seek, Stop and Close, and the reader as it
// joins the next source and as it lets the current one go); the flags are
// atomics, so that the reader's wait and FFmpeg's interrupt callback may
// look at them without the lock. The incoming source is opened by the
// reader alone, before it commits it under the lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "engine/source.h"

class NextSource {
  public:
    NextSource() = default;
    NextSource(const NextSource&) = delete;
    NextSource& operator=(const NextSource&) = delete;

    // A new next source, or none: what the reader is opening for the one
    // before is given up (Generation moves on).
    void Name(const char* url);
    void Forget() { Name(nullptr); }
    bool Named() const { return m_named; }
    const std::string& Url() const { return m_url; }
    uint32_t Generation() const { return m_generation; }

    // The reader read the current source's end while a next source was
    // named, and queued no end marker for it: the next source follows.
    bool EndDeferred() const { return m_endDeferred; }
    void SetEndDeferred(bool deferred) { m_endDeferred = deferred; }
    // The reader has moved on to the next source (the seam marker is
    // queued): Held() is the source before it, until its last sample has
    // been decoded.
    bool Committed() const { return m_committed; }
    void SetCommitted(bool committed) { m_committed = committed; }
    // The reader is to open the next source now.
    bool JoinDue() const { return m_named && m_endDeferred && !m_committed; }

    // Before the commit, the next source as the reader opens it; after it,
    // the source before it.
    PlayerSource& Held() { return m_held; }
    // The length of the source before the seam, which the host is told until
    // the seam is heard.
    int64_t HeldDuration() const { return m_heldDuration; }
    void KeepHeldDuration(int64_t duration) { m_heldDuration = duration; }

    // The reader's open of the next source gives up once this is raised:
    // the source was taken back or replaced while it opened (Name raises it,
    // BeginOpening lowers it). The open's cancel scope watches it.
    void BeginOpening() { m_openWithdrawn = false; }
    const std::atomic<bool>& OpenWithdrawn() const { return m_openWithdrawn; }

  private:
    std::string m_url;
    std::atomic<bool> m_named{false};
    std::atomic<uint32_t> m_generation{0};
    std::atomic<bool> m_endDeferred{false};
    std::atomic<bool> m_committed{false};
    PlayerSource m_held;
    std::atomic<int64_t> m_heldDuration{0};

    std::atomic<bool> m_openWithdrawn{false};
};
