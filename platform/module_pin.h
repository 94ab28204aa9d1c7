// Keeping a dependency loaded for the rest of the process.
#pragma once

// Keeps the shared library that holds address loaded until the process ends,
// whatever unloads it otherwise, so that threads it started may outlive the
// unloading of this library. Returns false when that library is this one
// (the dependency is linked in) or cannot be pinned; it then goes when this
// library goes.
bool PinLibraryContaining(const void* address);

// Keeps the system's own audio libraries that are loaded now, and whose
// threads may still run after their last reference is let go, loaded until
// the process ends. On Windows these are winmm.dll and dsound.dll, through
// which SDL's winmm and directsound drivers play: Wine's winmm lets its last
// reference go from a thread of its own while another of its threads still
// runs, which crashed a host that unloaded this library while playing.
// Elsewhere there are none.
void PinSystemAudioLibraries();
