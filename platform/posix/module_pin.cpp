#include "platform/module_pin.h"

#include <dlfcn.h>

bool PinLibraryContaining(const void* address)
{
    Dl_info library{};
    Dl_info self{};
    if (dladdr(address, &library) == 0 || library.dli_fname == nullptr ||
        dladdr(reinterpret_cast<const void*>(&PinLibraryContaining), &self) == 0 ||
        library.dli_fbase == self.dli_fbase) {
        return false;
    }
    // Loaded already: this only adds a reference that is never dropped, and
    // NODELETE keeps the library mapped even past that reference.
    return dlopen(library.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE) != nullptr;
}

void PinSystemAudioLibraries() {}
