// Starting the library's own worker threads (reader, end-of-stream notifier,
// device closing, teardown), and SDL calls on threads of SDL's own.
#pragma once

#include <cstdint>

#include "platform/worker_thread.h"

// Starts proc(argument) on a detached worker thread that, as it ends, lets go
// of what SDL keeps for it: SDL never frees the per-thread data of a thread
// it did not start itself. False when the thread could not be started.
bool StartLibraryThread(WorkerProc proc, void* argument);

// Runs sdlCall(argument) on a detached thread of SDL's own, which runs no
// code of this library and may therefore outlive its unloading as long as
// SDL stays loaded. sdlCall is an SDL function taking one 32-bit argument.
// False when the thread could not be started; sdlCall then never runs.
bool StartSdlCallThread(void (*sdlCall)(uint32_t), uint32_t argument);
