#include "platform/library_thread.h"

#include <new>

#include <SDL2/SDL_thread.h>

namespace {

struct ThreadStart {
    WorkerProc proc;
    void* argument;
};

void RunLibraryThread(void* startRecord)
{
    const ThreadStart start = *static_cast<ThreadStart*>(startRecord);
    // Freed before proc runs, so a long-lived worker does not keep the record.
    delete static_cast<ThreadStart*>(startRecord);
    start.proc(start.argument);
    SDL_TLSCleanup();
}

} // namespace

bool StartLibraryThread(WorkerProc proc, void* argument)
{
    auto* start = new (std::nothrow) ThreadStart{proc, argument};
    if (start == nullptr) {
        return false;
    }
    if (!StartWorkerThread(&RunLibraryThread, start)) {
        // No thread started that would free it.
        delete start;
        return false;
    }
    return true;
}

bool StartSdlCallThread(void (*sdlCall)(uint32_t), uint32_t argument)
{
    // SDL's thread calls sdlCall directly, so that no frame of this library
    // is on its stack. Every ABI that SDL runs on passes a thread function's
    // one pointer argument where a function of one 32-bit integer argument
    // reads it, and sdlCall's missing result is never looked at: the thread
    // is detached.
    auto* const entry = reinterpret_cast<SDL_ThreadFunction>(reinterpret_cast<void (*)()>(sdlCall));
    SDL_Thread* const thread =
        SDL_CreateThread(entry, "VelqoSdlCall", reinterpret_cast<void*>(static_cast<uintptr_t>(argument)));
    if (thread == nullptr) {
        return false;
    }
    SDL_DetachThread(thread);
    return true;
}
