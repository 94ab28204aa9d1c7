// How far the unloading of the library's DLL has got, as the loader's
// notifications showed it (see exit_handler.cpp).
//
// Windows unloads a DLL with the loader lock held, and no thread can start
// or end while another thread holds that lock (both notify every loaded DLL
// under it). The exit handlers and WaitForWorkerThreads run inside the
// unload, so they need to know whether they are there.
#pragma once

namespace win32_unload {

// True from the moment the loader reported DLL_PROCESS_DETACH: the thread
// running the exit handlers holds the loader lock. Linked into an
// executable, the library sees that only at the end of the process, together
// with ProcessEnding.
bool Detaching();

// True when the detach comes from the end of the process: ExitProcess has
// already ended every other thread, wherever it was.
bool ProcessEnding();

} // namespace win32_unload
