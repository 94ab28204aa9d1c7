#include "platform/exit_handler.h"

// Registered with this shared object's own handle, so that the runtime runs
// the handler when the object is unloaded (dlclose) as well as at process
// exit. That is what atexit does inside a shared object too, except under
// sanitizers whose atexit interceptor drops the handle and defers every
// handler to the end of the process.
extern "C" int __cxa_atexit(void (*handler)(void*), void* argument, void* dsoHandle);
extern "C" void* __dso_handle;

namespace {
void RunHandler(void* handler)
{
    reinterpret_cast<void (*)()>(handler)();
}
} // namespace

bool AddExitHandler(void (*handler)())
{
    return __cxa_atexit(&RunHandler, reinterpret_cast<void*>(handler), &__dso_handle) == 0;
}
