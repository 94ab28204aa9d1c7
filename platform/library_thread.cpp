/*
 * Hands a procedure to a new thread through a heap record, which that thread frees.
 */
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
