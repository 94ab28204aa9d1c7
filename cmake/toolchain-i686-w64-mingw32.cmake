# Cross-compiles for 32-bit Windows with Debian's mingw-w64 toolchain.
#
#   cmake -S . -B build-windows/x86 \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686-w64-mingw32.cmake \
#         -DVELQO_WIN_PREFIX=<prefix printed by scripts/build-windows-deps x86>

set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELQO_WIN_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-mingw-w64.cmake)
