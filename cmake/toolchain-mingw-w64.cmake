# The part of the mingw-w64 toolchain files that both Windows architectures
# share; toolchain-i686-w64-mingw32.cmake and toolchain-x86_64-w64-mingw32.cmake
# set VELQO_WIN_TRIPLET and CMAKE_SYSTEM_PROCESSOR, then include this.
#
# VELQO_WIN_PREFIX holds the static FFmpeg and SDL2 built for the target;
# pkg-config and the find_* commands look there (and in the toolchain's own
# sysroot) only, never at the build machine's libraries. Everything the
# compiler brings (libgcc, libstdc++, winpthreads if used) is linked in
# statically, so the result needs only DLLs that come with Windows.

set(CMAKE_SYSTEM_NAME Windows)

# Clang compiles the library and lld links it, because together they write
# the DLL's symbols as a PDB that Visual Studio and WinDbg read. Everything
# else is mingw-w64's: its headers, import libraries and start-up files
# (the sysroot), and GCC's C++ library and libgcc, the same that the GCC
# build of FFmpeg and SDL2 in VELQO_WIN_PREFIX links with.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET ${VELQO_WIN_TRIPLET})
set(CMAKE_CXX_COMPILER_TARGET ${VELQO_WIN_TRIPLET})
set(CMAKE_SYSROOT_COMPILE /usr/${VELQO_WIN_TRIPLET})
set(CMAKE_SYSROOT_LINK /usr/${VELQO_WIN_TRIPLET})
# Clang does not find GCC's files by itself: their directory is named
# 12-win32 (the thread model), not a plain version.
execute_process(COMMAND ${VELQO_WIN_TRIPLET}-gcc -print-libgcc-file-name
  OUTPUT_VARIABLE VELQO_WIN_LIBGCC OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
get_filename_component(VELQO_WIN_GCC_DIR ${VELQO_WIN_LIBGCC} DIRECTORY)
set(CMAKE_CXX_STANDARD_INCLUDE_DIRECTORIES ${VELQO_WIN_GCC_DIR}/include/c++
  ${VELQO_WIN_GCC_DIR}/include/c++/${VELQO_WIN_TRIPLET} ${VELQO_WIN_GCC_DIR}/include/c++/backward)
add_link_options(-fuse-ld=lld -L${VELQO_WIN_GCC_DIR})
set(CMAKE_RC_COMPILER ${VELQO_WIN_TRIPLET}-windres)
set(CMAKE_AR ${VELQO_WIN_TRIPLET}-ar CACHE FILEPATH "Archiver")
set(CMAKE_RANLIB ${VELQO_WIN_TRIPLET}-ranlib CACHE FILEPATH "Ranlib")

set(VELQO_WIN_PREFIX "" CACHE PATH "Prefix with static FFmpeg and SDL2 for ${VELQO_WIN_TRIPLET}")
# try_compile projects read this file again; hand the prefix on to them.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELQO_WIN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${VELQO_WIN_TRIPLET})
if(VELQO_WIN_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH ${VELQO_WIN_PREFIX})
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config reads only the prefix's .pc files, which carry absolute paths.
if(VELQO_WIN_PREFIX)
  set(ENV{PKG_CONFIG_LIBDIR} ${VELQO_WIN_PREFIX}/lib/pkgconfig)
else()
  set(ENV{PKG_CONFIG_LIBDIR} /nonexistent)
endif()
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

# No DLL of the compiler's runtime next to ours.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
