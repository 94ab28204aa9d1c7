// How a player's reader thread waits and is waited for: the lock and the
// condition it sleeps on, and the flags through which a Play, a Stop or a
// Close sees whether it runs. The reading itself is the player's
// (ReadThreadProc and the read loop in reader_thread.cpp).
//
// Threads and guards: m_readerIdle is written by the thread that starts the
// reader and by the reader as it leaves, under m_readerWaitLock, and polled
// by others; m_readerEnding is written by the reader alone, under the lock;
// m_readerWaitsForRoom is written by the reader and polled by the device
// thread.
#pragma once

#include <atomic>

#include "platform/condition.h"
#include "platform/lock.h"

class ReaderThreadState {
  public:
    ReaderThreadState() = default;
    ReaderThreadState(const ReaderThreadState&) = delete;
    ReaderThreadState& operator=(const ReaderThreadState&) = delete;

    // Any thread: the reader looks again at what it waits for.
    void Wake()
    {
        {
            ScopedLock hold(m_readerWaitLock); // no reader between its check and its wait misses this
        }
        m_readerWake.NotifyAll();
    }

    // Play: waits for a reader that reads no more (it needs nothing the
    // caller holds), then claims the start of a fresh one if none runs. A
    // claimed reader counts as running from here on, so that a Stop or
    // teardown right after sees it and waits for it; StartFailed gives the
    // claim back.
    bool ClaimStart()
    {
        ScopedLock hold(m_readerWaitLock);
        while (m_readerEnding && !m_readerIdle) {
            m_readerWake.Wait(m_readerWaitLock);
        }
        return m_readerIdle.exchange(false);
    }
    void StartFailed() { m_readerIdle = true; }

    // Stop, Close: wakes the reader, which has been asked to end, and waits
    // until it has.
    void WaitUntilIdle()
    {
        ScopedLock hold(m_readerWaitLock);
        m_readerWake.NotifyAll();
        while (!m_readerIdle) {
            m_readerWake.Wait(m_readerWaitLock);
        }
    }

    bool Idle() const { return m_readerIdle; }

    // The reader thread's own marks.
    void MarkRunning() { m_readerIdle = false; }
    // It reads no more and is about to be idle: a Play waits for it.
    void MarkEnding()
    {
        ScopedLock hold(m_readerWaitLock);
        m_readerEnding = true;
    }
    bool Ending() const { return m_readerEnding; }
    // Marked as it leaves; wakes a Play or Stop waiting for that.
    void MarkIdle()
    {
        ScopedLock hold(m_readerWaitLock);
        m_readerIdle = true;
        m_readerEnding = false;
        m_readerWake.NotifyAll();
    }

    // The reader holds back for the preload limit (woken when the queue
    // drains below it).
    bool WaitsForRoom() const { return m_readerWaitsForRoom; }
    void SetWaitsForRoom(bool waits) { m_readerWaitsForRoom = waits; }

    // The reader's waits: the caller holds WaitLock(), through which
    // SetEnding is made too.
    PlatformLock& WaitLock() { return m_readerWaitLock; }
    void Wait() { m_readerWake.Wait(m_readerWaitLock); }
    void WaitFor(int milliseconds) { m_readerWake.WaitFor(m_readerWaitLock, milliseconds); }
    void SetEnding(bool ending) { m_readerEnding = ending; }

  private:
    PlatformLock m_readerWaitLock;
    PlatformCondition m_readerWake;
    std::atomic<bool> m_readerIdle{true};
    std::atomic<bool> m_readerWaitsForRoom{false};
    bool m_readerEnding = false;
};
