// The library's one service thread for the device path. It does what the
// device callback must not do itself, and must not start a thread for:
// closing the callback's device, tearing down a player released inside its
// own callback, reopening a lost device. The callback only marks the work
// and posts a semaphore, which never blocks and allocates nothing. The
// thread is started from a host thread before the first device opens, and
// ends at the library's unload.
#pragma once

#include <atomic>

#include "platform/semaphore.h"
#include "platform/worker_thread.h"

class DeviceService {
  public:
    // What the thread does each time it is woken, before the job handed
    // over: the device's own hand-overs (audio_device.cpp).
    using HandOvers = void (*)();

    DeviceService() = default;
    DeviceService(const DeviceService&) = delete;
    DeviceService& operator=(const DeviceService&) = delete;

    // Host thread, calls serialised by the caller: starts the thread unless
    // it runs already. False when no thread can be had now (the next call
    // tries again), and for good once Stop has been called.
    bool Start(HandOvers handOvers);
    // Any thread, the device thread too: has the thread look at its work.
    void Wake();
    // Device thread: hands proc(argument) to the thread. False while an
    // earlier job has not been taken yet; the caller tries again later.
    bool HandOver(WorkerProc proc, void* argument);
    // The library is being unloaded: the thread ends once it has looked at
    // its work, and WaitForWorkerThreads waits for it. Serialised with
    // Start by the caller.
    void Stop();

  private:
    static void Serve(void* service);
    void TakeJob();

    PlatformSemaphore m_wake;
    // Written before the thread starts, and only read by it.
    HandOvers m_handOvers = nullptr;
    bool m_running = false; // written by Start only
    std::atomic<bool> m_stopping{false};
    // The one job slot: free, being written by HandOver, or ready for the
    // thread. The job's two fields are published by the ready state.
    enum : int { kSlotFree, kSlotWriting, kSlotReady };
    std::atomic<int> m_jobSlot{kSlotFree};
    WorkerProc m_jobProc = nullptr;
    void* m_jobArgument = nullptr;
};
