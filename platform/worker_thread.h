// Detached worker threads at normal priority with the default stack size.
#pragma once

using WorkerProc = void (*)(void* argument);

// Starts proc(argument) on a new thread that nobody joins. Returns false when
// the thread could not be started; proc then never runs.
bool StartWorkerThread(WorkerProc proc, void* argument);

// Blocks until every worker thread started so far has returned. Called once
// the library is being unloaded, so that no thread still runs its code when
// the module goes away.
void WaitForWorkerThreads();
