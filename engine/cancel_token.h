// A player's cancel token, and the scopes of the operations it cancels.
//
// Each call that blocks in FFmpeg runs inside a CancelScope: an open, a
// seek, a rewind, a read of the reader's. FFmpeg's interrupt callback asks
// the token whether the scope running now is cancelled, and nothing else. A
// scope is cancelled by its token (the player is being destroyed, for
// good), by a cut-off that another thread holds while it waits for the
// operation to let go, or by its own deadline. Each question that answers
// yes notes why, so that the caller can tell a time-out from a cut-off once
// the call has returned. Nothing a scope sets outlives it: a cut-off ends
// with the wait it served, a deadline with its scope.
//
// Threads and guards: the token's flags and counts are atomic, written by
// any thread that cancels and read by the thread in a scope. A scope is its
// own thread's: FFmpeg asks the interrupt callback on the thread that made
// the call, so the scope asked is the calling thread's current one. Two
// threads may each be in a scope of the same token: a host's seek while the
// reader opens a next source.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

class CancelScope;

// Whose operations a cut-off stops: the transport lock holder's (an open, a
// seek, a rewind) or the reader's reads.
enum class CancelTarget : uint8_t { TransportHolder, Reader };

// Why a scope was cancelled: every reason a question answered yes for.
class CancelReasons {
  public:
    bool Any() const { return m_bits != 0; }
    // The player is being destroyed.
    bool Destroying() const { return (m_bits & kDestroying) != 0; }
    // Another thread cut the operation off.
    bool CutOff() const { return (m_bits & kCutOff) != 0; }
    // The operation's own deadline passed.
    bool DeadlinePassed() const { return (m_bits & kDeadlinePassed) != 0; }

  private:
    friend class CancelScope;
    static constexpr uint8_t kDestroying = 1;
    static constexpr uint8_t kCutOff = 2;
    static constexpr uint8_t kDeadlinePassed = 4;
    uint8_t m_bits = 0;
};

class CancelToken {
  public:
    // Milliseconds on a clock that does not wrap.
    using Clock = int64_t (*)();
    // The wall clock's, in whole milliseconds.
    static int64_t WallClock() { return WallClockMicroseconds() / 1000; }

    explicit CancelToken(Clock clock = &WallClock) : m_clock(clock) {}
    CancelToken(const CancelToken&) = delete;
    CancelToken& operator=(const CancelToken&) = delete;

    // The player is being destroyed: every operation, running or to come, is
    // cancelled. Never undone.
    void CancelForGood() { m_cancelledForGood = true; }
    bool CancelledForGood() const { return m_cancelledForGood; }

    // While a CutOff lives, every operation of its target is cancelled: the
    // one running and any that begins meanwhile. Counted, so that several
    // threads may cut off at once.
    class CutOff {
      public:
        CutOff(CancelToken& token, CancelTarget target);
        ~CutOff();
        CutOff(const CutOff&) = delete;
        CutOff& operator=(const CutOff&) = delete;

      private:
        std::atomic<int>& m_count;
    };
    // A cut-off of target is in force now.
    bool CutOffNow(CancelTarget target) const { return CutOffCount(target) > 0; }

    // The reading of this token's clock milliseconds from now, as a scope's
    // deadline (in the past for a negative count).
    int64_t DeadlineAfterMs(int64_t milliseconds) const { return m_clock() + milliseconds; }

    // FFmpeg's interrupt callback, with the token as its opaque pointer:
    // 1 when the calling thread's current scope of this token is cancelled.
    // Without one (a source being closed), only the player's destruction cuts
    // the call off.
    static int InterruptCallback(void* token);

    // Within a scope of this token on the calling thread: its deadline has
    // passed (noted as its reason). False without one.
    bool CurrentDeadlinePassed();

  private:
    friend class CancelScope;
    const std::atomic<int>& CutOffCount(CancelTarget target) const
    {
        return target == CancelTarget::Reader ? m_readerCutOffs : m_holderCutOffs;
    }
    std::atomic<int>& CutOffCount(CancelTarget target)
    {
        return target == CancelTarget::Reader ? m_readerCutOffs : m_holderCutOffs;
    }

    const Clock m_clock;
    std::atomic<bool> m_cancelledForGood{false};
    std::atomic<int> m_holderCutOffs{0};
    std::atomic<int> m_readerCutOffs{0};
};

// One operation that can be cancelled, made by the thread that runs it
// around its FFmpeg calls: the token's current scope until it ends.
class CancelScope {
  public:
    static constexpr int64_t kNoDeadline = INT64_MAX;

    // deadline: a reading of the token's clock (DeadlineAfterMs) after
    // which the operation is cancelled: once the clock has moved past it, so
    // that a deadline of 0 ms from now still lets a call begin. withdrawn:
    // raised by another thread that no longer wants this one operation and
    // does not wait for it to end (a next source taken back while it opens);
    // noted as a cut-off.
    CancelScope(CancelToken& token, CancelTarget target, int64_t deadline = kNoDeadline,
                const std::atomic<bool>* withdrawn = nullptr);
    ~CancelScope();
    CancelScope(const CancelScope&) = delete;
    CancelScope& operator=(const CancelScope&) = delete;

    // Is the operation cancelled now? Notes why when it is: the player being
    // destroyed and a cut-off come before the deadline, which is not looked
    // at then.
    bool Cancelled();
    // Has the deadline passed? Noted when it has.
    bool DeadlinePassed();
    // Every reason the questions so far answered yes for.
    CancelReasons StoppedBy() const { return m_stoppedBy; }

  private:
    friend class CancelToken;
    // The calling thread's scope of token, or null.
    static CancelScope* CurrentOf(const CancelToken& token);

    CancelToken& m_token;
    const CancelTarget m_target;
    const int64_t m_deadline;
    const std::atomic<bool>* const m_withdrawn;
    // The scope this thread was in before this one, back when it ends.
    CancelScope* const m_enclosing;
    CancelReasons m_stoppedBy;
};
