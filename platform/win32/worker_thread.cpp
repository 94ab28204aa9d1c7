#include "platform/worker_thread.h"

#include "platform/win32/unload_state.h"

#include <windows.h>

#include <new>

// Worker threads on Windows, and how the unload waits for them.
//
// In the DLL, WaitForWorkerThreads runs from the library's exit handler,
// inside the unload, with the loader lock held. No thread can start or end
// while another thread holds that lock: both notify every loaded DLL under
// it. Hence:
//   - The unload cannot wait for thread handles. Every worker marks itself
//     as gone as its very last step, and the unload waits for those marks.
//     The mark is set from code outside this module: the worker jumps to
//     kernel32's InterlockedExchange, which returns straight into
//     ExitThread. Once the mark is set no instruction of this module runs on
//     the worker any more, so the DLL may be unmapped while the worker still
//     waits in ExitThread for the loader lock.
//   - StartWorkerThread returns only once the new thread runs this module's
//     code, so that a caller that goes on to wait for the worker (a stop
//     waiting for its reader, say) never waits for a thread that an unload
//     keeps from starting. If the unload begins while a new thread still
//     waits to start, that start is cancelled and StartWorkerThread returns
//     false: the thread has run none of the library's code and holds no lock,
//     and the unload ends it with TerminateThread (a terminated thread's
//     handle is signalled without the loader lock).
//   - From the start of the unload on, no new worker is started.
//   - At the end of the process ExitProcess has already ended every worker;
//     there is nothing to wait for.
// Linked into an executable instead, the library waits like the POSIX
// version: until no worker is left, including workers started meanwhile.
namespace {

enum : LONG { kStarting = 0, kRunning = 1, kCancelled = 2 };

struct Worker {
    WorkerProc proc;
    void* argument;
    HANDLE thread;
    HANDLE running;        // set by the worker once it has taken kRunning
    volatile LONG phase;   // kStarting, then kRunning (worker) or kCancelled
    volatile LONG left;    // 1 once the worker no longer runs this module's code
    volatile LONG awaited; // 1 while StartWorkerThread still looks at the record
    Worker* next;
};

using ExchangeProc = LONG(WINAPI*)(LONG volatile*, LONG);

SRWLOCK g_workersLock = SRWLOCK_INIT;
Worker* g_workers = nullptr;                      // every worker not yet reaped
ExchangeProc volatile g_kernelExchange = nullptr; // kernel32's InterlockedExchange

// How often a start that waits checks whether an unload has begun.
constexpr DWORD kStartCheckMs = 20;

// Sets *left to 1 and ends the calling thread, the last step on this
// module's code being a jump into kernel32 (see above).
[[noreturn]] void LeaveAndExitThread(volatile LONG* left)
{
#if defined(__GNUC__) && defined(__i386__)
    const ExchangeProc exchange = g_kernelExchange;
    if (exchange != nullptr) {
        void* const exitThread = reinterpret_cast<void*>(&ExitThread);
        __asm__ __volatile__("pushl $0\n\t" // ExitThread's exit code
                             "pushl $0\n\t" // ExitThread's return address: it never returns
                             "pushl $1\n\t" // InterlockedExchange(left, 1) ...
                             "pushl %0\n\t"
                             "pushl %1\n\t" // ... returns into ExitThread
                             "jmp *%2\n\t"
                             :
                             : "r"(left), "r"(exitThread), "r"(exchange)
                             : "memory");
        __builtin_unreachable();
    }
#endif
    // Elsewhere, a few instructions of this module still follow the mark.
    InterlockedExchange(left, 1);
    ExitThread(0);
}

DWORD WINAPI WorkerMain(LPVOID parameter)
{
    Worker* const worker = static_cast<Worker*>(parameter);
    if (InterlockedCompareExchange(&worker->phase, kRunning, kStarting) != kStarting) {
        // Cancelled by an unload, which ends this thread.
        ExitThread(0);
    }
    SetEvent(worker->running);
    worker->proc(worker->argument);
    LeaveAndExitThread(&worker->left);
}

// Frees the records of workers that have left. Needs g_workersLock.
void ReapLocked()
{
    Worker** link = &g_workers;
    while (*link != nullptr) {
        Worker* const worker = *link;
        if (InterlockedCompareExchange(&worker->left, 0, 0) != 0 &&
            InterlockedCompareExchange(&worker->awaited, 0, 0) == 0) {
            *link = worker->next;
            CloseHandle(worker->thread);
            CloseHandle(worker->running);
            delete worker;
        } else {
            link = &worker->next;
        }
    }
}

// Waits until the new worker runs; false when an unload cancelled it first.
bool AwaitRunning(Worker* worker)
{
    for (;;) {
        if (WaitForSingleObject(worker->running, kStartCheckMs) == WAIT_OBJECT_0) {
            return true;
        }
        if (win32_unload::Detaching()) {
            const LONG phase = InterlockedCompareExchange(&worker->phase, kCancelled, kStarting);
            if (phase != kRunning) {
                // Cancelled, here or by the unload, which ends the thread.
                return false;
            }
            // It got going first and is about to set its event.
            WaitForSingleObject(worker->running, INFINITE);
            return true;
        }
    }
}

} // namespace

bool StartWorkerThread(WorkerProc proc, void* argument)
{
    if (proc == nullptr || win32_unload::Detaching()) {
        return false;
    }
    if (g_kernelExchange == nullptr) {
        // Looked up here rather than on the ending worker, where the look-up
        // could wait for the loader lock.
        const HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
        if (kernel != nullptr) {
            g_kernelExchange = reinterpret_cast<ExchangeProc>(
                reinterpret_cast<void (*)()>(GetProcAddress(kernel, "InterlockedExchange")));
        }
    }
    Worker* const worker =
        new (std::nothrow) Worker{proc, argument, nullptr, nullptr, kStarting, 0, 1, nullptr};
    if (worker == nullptr) {
        return false;
    }
    worker->running = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (worker->running == nullptr) {
        delete worker;
        return false;
    }
    AcquireSRWLockExclusive(&g_workersLock);
    ReapLocked();
    // Default stack size, normal priority, running at once.
    worker->thread = CreateThread(nullptr, 0, WorkerMain, worker, 0, nullptr);
    const bool created = worker->thread != nullptr;
    if (created) {
        worker->next = g_workers;
        g_workers = worker;
    }
    ReleaseSRWLockExclusive(&g_workersLock);
    if (!created) {
        CloseHandle(worker->running);
        delete worker;
        return false;
    }
    // The record stays until the worker has left and this call is done with
    // it.
    const bool running = AwaitRunning(worker);
    InterlockedExchange(&worker->awaited, 0);
    return running;
}

void WaitForWorkerThreads()
{
    if (win32_unload::ProcessEnding()) {
        return;
    }
    for (;;) {
        // Read before the scan: when set, the loader lock is held, so a
        // worker still starting cannot get to its procedure.
        const bool detaching = win32_unload::Detaching();
        bool waiting = false;
        AcquireSRWLockExclusive(&g_workersLock);
        ReapLocked();
        for (Worker* worker = g_workers; worker != nullptr; worker = worker->next) {
            if (detaching) {
                InterlockedCompareExchange(&worker->phase, kCancelled, kStarting);
            }
            const bool cancelled =
                InterlockedCompareExchange(&worker->phase, kCancelled, kCancelled) == kCancelled;
            if (cancelled && InterlockedCompareExchange(&worker->left, 0, 0) == 0 &&
                TerminateThread(worker->thread, 0)) {
                WaitForSingleObject(worker->thread, INFINITE);
                InterlockedExchange(&worker->left, 1);
            }
            // Left, but its StartWorkerThread call has not yet let go of it.
            waiting = true;
        }
        ReleaseSRWLockExclusive(&g_workersLock);
        if (!waiting) {
            return;
        }
        Sleep(1);
    }
}
