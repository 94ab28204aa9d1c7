#include "platform/exit_handler.h"

#include <cstdlib>

// Inside a shared object, atexit registers with the object's own handle, so
// the handler runs at dlclose as well as at process exit.
bool AddExitHandler(void (*handler)()) { return std::atexit(handler) == 0; }
