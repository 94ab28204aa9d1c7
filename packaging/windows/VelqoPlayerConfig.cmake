# find_package(VelqoPlayer) for Windows hosts, with this SDK's folder on
# CMAKE_PREFIX_PATH (or VelqoPlayer_DIR naming this cmake/ folder): the
# imported target Velqo::velqoplayer is the DLL of the target's
# architecture (x86/ or x64/, by the pointer size), with the import library
# of the host's linker: velqoplayer.lib for Microsoft's (MSVC, clang-cl,
# lld-link), libvelqoplayer.dll.a for MinGW's; and the header's folder.
# The DLL is to be shipped beside the program: $<TARGET_FILE:Velqo::velqoplayer>.
get_filename_component(_velqo_sdk "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_velqo_arch x86)
elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_velqo_arch x64)
else()
  set(VelqoPlayer_FOUND FALSE)
  set(VelqoPlayer_NOT_FOUND_MESSAGE "VelqoPlayer needs C or C++ enabled before find_package, to know the architecture")
  return()
endif()
if(MSVC OR CMAKE_C_SIMULATE_ID STREQUAL "MSVC" OR CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC")
  set(_velqo_import_library velqoplayer.lib)
else()
  set(_velqo_import_library libvelqoplayer.dll.a)
endif()
if(NOT TARGET Velqo::velqoplayer)
  add_library(Velqo::velqoplayer SHARED IMPORTED)
  set_target_properties(Velqo::velqoplayer PROPERTIES
    IMPORTED_LOCATION "${_velqo_sdk}/${_velqo_arch}/velqoplayer.dll"
    IMPORTED_IMPLIB "${_velqo_sdk}/${_velqo_arch}/${_velqo_import_library}"
    INTERFACE_INCLUDE_DIRECTORIES "${_velqo_sdk}/include")
endif()
unset(_velqo_sdk)
unset(_velqo_arch)
unset(_velqo_import_library)
