// Starting the library's own worker threads (reader, end-of-stream notifier,
// device closing, teardown).
#pragma once

#include "platform/worker_thread.h"

// Starts proc(argument) on a detached worker thread that, as it ends, lets go
// of what SDL keeps for it: SDL never frees the per-thread data of a thread
// it did not start itself. False when the thread could not be started.
bool StartLibraryThread(WorkerProc proc, void* argument);
