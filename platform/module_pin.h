// Keeping a dependency loaded for the rest of the process.
#pragma once

// Keeps the shared library that holds address loaded until the process ends,
// whatever unloads it otherwise, so that threads it started may outlive the
// unloading of this library. Returns false when that library is this one
// (the dependency is linked in) or cannot be pinned; it then goes when this
// library goes.
bool PinLibraryContaining(const void* address);
