#include "platform/worker_thread.h"

#include <mutex>
#include <new>
#include <thread>

namespace {

// One started thread. The records form a list of plain pointers so that the
// list needs no destructor of its own at unload.
struct WorkerRecord {
    std::thread thread;
    bool finished = false; // guarded by g_workersMutex
    WorkerRecord* next = nullptr;
};

std::mutex g_workersMutex; // trivially destructible in this runtime
WorkerRecord* g_workers = nullptr;

// Joins and frees the threads that have said they are done. Joining a thread
// that has finished its procedure returns at once.
void ReapFinishedWorkers()
{
    WorkerRecord* finished = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_workersMutex);
        WorkerRecord** link = &g_workers;
        while (*link != nullptr) {
            WorkerRecord* record = *link;
            if (record->finished) {
                *link = record->next;
                record->next = finished;
                finished = record;
            } else {
                link = &record->next;
            }
        }
    }
    while (finished != nullptr) {
        WorkerRecord* next = finished->next;
        finished->thread.join();
        delete finished;
        finished = next;
    }
}

} // namespace

bool StartWorkerThread(WorkerProc proc, void* argument)
{
    ReapFinishedWorkers();
    auto* record = new (std::nothrow) WorkerRecord;
    if (record == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> hold(g_workersMutex);
    try {
        record->thread = std::thread([record, proc, argument] {
            proc(argument);
            std::lock_guard<std::mutex> done(g_workersMutex);
            record->finished = true;
        });
    } catch (...) {
        // std::system_error when the system refuses a thread, std::bad_alloc
        // when the thread's start record cannot be had.
        delete record;
        return false;
    }
    record->next = g_workers;
    g_workers = record;
    return true;
}

void WaitForWorkerThreads()
{
    for (;;) {
        WorkerRecord* all = nullptr;
        {
            std::lock_guard<std::mutex> hold(g_workersMutex);
            all = g_workers;
            g_workers = nullptr;
        }
        if (all == nullptr) {
            return;
        }
        // A worker may start another one while we wait (the device thread's
        // hand-over of a close, say), so the list is taken again until empty.
        while (all != nullptr) {
            WorkerRecord* next = all->next;
            all->thread.join();
            delete all;
            all = next;
        }
    }
}
