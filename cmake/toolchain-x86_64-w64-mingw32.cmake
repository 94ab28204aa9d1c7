# Cross-compiles for 64-bit Windows with Debian's mingw-w64 toolchain.
#
#   cmake -S . -B build-windows/x64 \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-x86_64-w64-mingw32.cmake \
#         -DVELQO_WIN_PREFIX=<prefix printed by scripts/build-windows-deps x64>

set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELQO_WIN_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
