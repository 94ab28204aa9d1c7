#include "platform/exit_handler.h"

#include "platform/win32/unload_state.h"

#include <windows.h>

#include <cstdlib>

// When the handlers run.
//
// In the DLL they run as soon as the loader reports DLL_PROCESS_DETACH at
// FreeLibrary, from a TLS callback. The loader calls a module's TLS
// callbacks before its entry point, and this one sorts before those of the
// mingw-w64 C runtime: those tear down the unloading thread's thread_local
// variables (emulated TLS), and the runtime's entry point only then runs the
// atexit functions. Handlers that ran from atexit would find the thread_local
// storage freed. Here the whole C and C++ runtime is still intact.
//
// They run with the loader lock held, so they must not wait for a thread
// that has to take it: no thread can start or end meanwhile. The library's
// own threads leave its code before they end (worker_thread.cpp, and the
// same for SDL's threads in scripts/windows/sdl2-thread-leave-before-join.patch).
// The audio drivers' last releases would wait for threads of the system's
// audio stack to end (WASAPI's and DirectSound's clients, winmm's device
// thread); SDL hands those releases to a thread that starts in ntdll and
// makes them once the unload has let go of the lock
// (scripts/windows/sdl2-unload-under-loader-lock.patch), so the unload only
// stops the device and never waits for the audio stack.
//
// At the end of the process (ntdll's RtlDllShutdownInProgress) the handlers
// are skipped: ExitProcess has already ended the library's other threads,
// maybe while one of them held a lock, or owed a flag, that a handler would
// wait for forever, and the system takes back everything the process holds
// anyway.
//
// When the library is linked into an executable, they run from atexit, at
// exit(), while the other threads still run (as on POSIX).
//
// Either way they run once, in the reverse order of their registration.
namespace {

constexpr LONG kMaxHandlers = 32;

void (*volatile g_handlers[kMaxHandlers])() = {};
volatile LONG g_registered = 0; // slots handed out, may exceed kMaxHandlers
volatile LONG g_atexitDone = 0;
volatile LONG g_ran = 0;

volatile LONG g_detaching = 0;
volatile LONG g_processEnding = 0;

// ntdll's RtlDllShutdownInProgress: true once ExitProcess has begun to notify
// the DLLs. (The loader hands TLS callbacks no reserved pointer that would
// tell the end of the process from FreeLibrary.)
using ShutdownQuery = BOOLEAN(NTAPI*)();
ShutdownQuery volatile g_shutdownQuery = nullptr;

void LookUpShutdownQuery()
{
    if (g_shutdownQuery == nullptr) {
        if (const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
            g_shutdownQuery = reinterpret_cast<ShutdownQuery>(
                reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlDllShutdownInProgress")));
        }
    }
}

void RunHandlersOnce()
{
    if (InterlockedExchange(&g_ran, 1) != 0) {
        return;
    }
    LONG count = InterlockedCompareExchange(&g_registered, 0, 0);
    if (count > kMaxHandlers) {
        count = kMaxHandlers;
    }
    for (LONG slot = count - 1; slot >= 0; --slot) {
        if (void (*handler)() = g_handlers[slot]) {
            handler();
        }
    }
}

void RunHandlersAtExit()
{
    if (!win32_unload::ProcessEnding()) {
        RunHandlersOnce();
    }
}

void NTAPI OnTlsCallback(PVOID, DWORD reason, PVOID)
{
    if (reason != DLL_PROCESS_DETACH) {
        return;
    }
    LookUpShutdownQuery();
    const ShutdownQuery query = g_shutdownQuery;
    const bool processEnding = query != nullptr && query() != FALSE;
    if (processEnding) {
        InterlockedExchange(&g_processEnding, 1);
    }
    InterlockedExchange(&g_detaching, 1);
    if (!processEnding) {
        RunHandlersOnce();
    }
}

} // namespace

// The loader runs the callbacks listed between the C runtime's .CRT$XLA and
// .CRT$XLZ markers in the order of their section names; .CRT$XLB comes
// before the runtime's own .CRT$XLC and .CRT$XLD.
extern "C" {
extern const PIMAGE_TLS_CALLBACK velqo_exit_tls_callback;
__attribute__((section(".CRT$XLB"), used)) const PIMAGE_TLS_CALLBACK velqo_exit_tls_callback = OnTlsCallback;
}

namespace win32_unload {

bool Detaching()
{
    return InterlockedCompareExchange(&g_detaching, 0, 0) != 0;
}

bool ProcessEnding()
{
    return InterlockedCompareExchange(&g_processEnding, 0, 0) != 0;
}

} // namespace win32_unload

bool AddExitHandler(void (*handler)())
{
    if (handler == nullptr) {
        return false;
    }
    LookUpShutdownQuery();
    // One atexit function runs them all; registered with the first handler.
    if (InterlockedCompareExchange(&g_atexitDone, 1, 0) == 0 && std::atexit(&RunHandlersAtExit) != 0) {
        InterlockedExchange(&g_atexitDone, 0);
        return false;
    }
    const LONG slot = InterlockedIncrement(&g_registered) - 1;
    if (slot >= kMaxHandlers) {
        return false;
    }
    g_handlers[slot] = handler;
    return true;
}
