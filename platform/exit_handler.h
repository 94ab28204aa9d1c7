// Handlers run when the library is unloaded or the process ends, in the
// reverse order of their registration.
#pragma once

bool AddExitHandler(void (*handler)());
