#include "platform/module_pin.h"

#include <windows.h>

#include <initializer_list>

bool PinLibraryContaining(const void* address)
{
    HMODULE library = nullptr;
    HMODULE self = nullptr;
    // Neither lookup adds a reference, so no return path owes a FreeLibrary.
    const DWORD byAddress =
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
    if (!GetModuleHandleExA(byAddress, static_cast<LPCSTR>(address), &library) ||
        !GetModuleHandleExA(byAddress, reinterpret_cast<LPCSTR>(&PinLibraryContaining), &self) ||
        library == self) {
        return false; // linked in: pinning would keep this library from ever unloading
    }
    // Filled only because the call needs an output; later FreeLibrary calls cannot undo the pin.
    HMODULE pinned = nullptr;
    return GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                              static_cast<LPCSTR>(address), &pinned) != 0;
}

void PinSystemAudioLibraries()
{
    for (const wchar_t* name : {L"winmm.dll", L"dsound.dll"}) {
        HMODULE pinned = nullptr;
        // Fails, and loads nothing, for a library that is not loaded.
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN, name, &pinned);
    }
}
