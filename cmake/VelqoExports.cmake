# The files made from the one list of exports, api/velqo_player.exports,
# once the list has been checked against itself and against the public
# header (see the list's own comment for the rules it is held to).
#
# Included by the project's CMakeLists.txt, which calls velqo_write_exports
# for each file it links with; run as a script by the tools outside the
# CMake build (the Debian rules, the Wine tests):
#   cmake -DFORMAT=FORMAT -DOUTPUT=FILE -P cmake/VelqoExports.cmake
# (-DVELQO_EXPORT_LIST=FILE and -DVELQO_EXPORT_HEADER=FILE read others).
# FORMAT is one of
#   def-x86    the 32-bit DLL's .def: decorated names, ordinals
#   def-x64    the 64-bit DLL's .def: plain names, the same ordinals
#   map        the Linux version script: these names and nothing else
#   symbols    the Debian symbols file of libvelqoplayer1
#   table      VELQO_EXPORT(ORDINAL, NAME, ARGUMENT_BYTES) lines for C and
#              C++ code that defines the macro before including them
#   names-x86  "DECORATED_NAME ORDINAL" lines, as the 32-bit DLL exports them
#   names-x64  "NAME ORDINAL" lines, as the 64-bit DLL and Linux export them

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  cmake_minimum_required(VERSION 3.20)
endif()

# The list and the header; a test of the checks gives others.
if(NOT DEFINED VELQO_EXPORT_LIST)
  get_filename_component(VELQO_EXPORT_LIST ${CMAKE_CURRENT_LIST_DIR}/../api/velqo_player.exports ABSOLUTE)
endif()
if(NOT DEFINED VELQO_EXPORT_HEADER)
  get_filename_component(VELQO_EXPORT_HEADER ${CMAKE_CURRENT_LIST_DIR}/../api/velqo_player.h ABSOLUTE)
endif()
# The exports of the first release, whose ordinals hosts bind to.
set(VELQO_FROZEN_EXPORTS 20)
set(VELQO_FIRST_RELEASE 1.0.0)

# Reads and checks the list into VELQO_EXPORT_NAMES, VELQO_EXPORT_BYTES and
# VELQO_EXPORT_SINCE (the export of ordinal N at index N - 1).
function(velqo_read_exports)
  file(STRINGS ${VELQO_EXPORT_LIST} lines)
  set(names "")
  set(bytes "")
  set(since "")
  set(previous_release ${VELQO_FIRST_RELEASE})
  set(ordinal 0)
  foreach(line IN LISTS lines)
    if(line MATCHES "^#" OR line MATCHES "^[ \t]*$")
      continue()
    endif()
    if(NOT line MATCHES "^([0-9]+)[ \t]+(Player[A-Za-z0-9]*)[ \t]+([0-9]+)[ \t]+([0-9]+\\.[0-9]+\\.[0-9]+)[ \t]*$")
      message(FATAL_ERROR "${VELQO_EXPORT_LIST}: not ORDINAL NAME ARGUMENT_BYTES SINCE: \"${line}\"")
    endif()
    set(name ${CMAKE_MATCH_2})
    set(argument_bytes ${CMAKE_MATCH_3})
    set(release ${CMAKE_MATCH_4})
    math(EXPR ordinal "${ordinal} + 1")
    if(NOT CMAKE_MATCH_1 EQUAL ordinal)
      message(FATAL_ERROR "${VELQO_EXPORT_LIST}: ${name} has ordinal ${CMAKE_MATCH_1} where ${ordinal} comes next: "
                          "the ordinals run 1, 2, 3... without a gap, and none ever changes")
    endif()
    math(EXPR remainder "${argument_bytes} % 4")
    if(NOT remainder EQUAL 0)
      message(FATAL_ERROR "${VELQO_EXPORT_LIST}: ${name} has ${argument_bytes} argument bytes, no multiple of 4")
    endif()
    if(name IN_LIST names)
      message(FATAL_ERROR "${VELQO_EXPORT_LIST}: ${name} is listed twice")
    endif()
    if(release VERSION_LESS previous_release)
      message(FATAL_ERROR "${VELQO_EXPORT_LIST}: ${name} came in ${release}, before the export above it "
                          "(${previous_release}): a new export takes the next free ordinal")
    endif()
    set(frozen_ordinal NO)
    if(ordinal LESS_EQUAL VELQO_FROZEN_EXPORTS)
      set(frozen_ordinal YES)
    endif()
    set(first_release NO)
    if(release VERSION_EQUAL VELQO_FIRST_RELEASE)
      set(first_release YES)
    endif()
    if(NOT frozen_ordinal STREQUAL first_release)
      message(FATAL_ERROR "${VELQO_EXPORT_LIST}: ${name}, ordinal ${ordinal}, came in ${release}: ordinals "
                          "1-${VELQO_FROZEN_EXPORTS} are the exports of ${VELQO_FIRST_RELEASE}, and only they")
    endif()
    set(previous_release ${release})
    list(APPEND names ${name})
    list(APPEND bytes ${argument_bytes})
    list(APPEND since ${release})
  endforeach()

  # The frozen ordinals follow the alphabetical order of the decorated names.
  if(ordinal LESS VELQO_FROZEN_EXPORTS)
    message(FATAL_ERROR "${VELQO_EXPORT_LIST}: ${ordinal} exports, fewer than the ${VELQO_FROZEN_EXPORTS} frozen ones")
  endif()
  set(frozen "")
  math(EXPR last_frozen "${VELQO_FROZEN_EXPORTS} - 1")
  foreach(index RANGE 0 ${last_frozen})
    list(GET names ${index} name)
    list(GET bytes ${index} argument_bytes)
    list(APPEND frozen "_${name}@${argument_bytes}")
  endforeach()
  set(sorted ${frozen})
  list(SORT sorted)
  if(NOT frozen STREQUAL sorted)
    message(FATAL_ERROR "${VELQO_EXPORT_LIST}: ordinals 1-${VELQO_FROZEN_EXPORTS} are frozen in the alphabetical "
                        "order of their decorated names, ${sorted}; the list has ${frozen}")
  endif()

  # The same names as the header declares.
  file(STRINGS ${VELQO_EXPORT_HEADER} declarations REGEX "^PLAYER_API ")
  set(declared "")
  foreach(declaration IN LISTS declarations)
    if(NOT declaration MATCHES "PLAYER_CALL (Player[A-Za-z0-9]*)\\(")
      message(FATAL_ERROR "${VELQO_EXPORT_HEADER}: no export's name in \"${declaration}\"")
    endif()
    list(APPEND declared ${CMAKE_MATCH_1})
  endforeach()
  set(not_declared ${names})
  list(REMOVE_ITEM not_declared ${declared})
  set(not_listed ${declared})
  list(REMOVE_ITEM not_listed ${names})
  if(not_declared OR not_listed)
    message(FATAL_ERROR "${VELQO_EXPORT_LIST} and ${VELQO_EXPORT_HEADER} differ: listed but not declared: "
                        "[${not_declared}]; declared but not listed: [${not_listed}]")
  endif()

  set(VELQO_EXPORT_NAMES ${names} PARENT_SCOPE)
  set(VELQO_EXPORT_BYTES ${bytes} PARENT_SCOPE)
  set(VELQO_EXPORT_SINCE ${since} PARENT_SCOPE)
endfunction()

# Writes FILE in FORMAT (see above), leaving it untouched when it already
# says the same, so that nothing is linked again for nothing.
function(velqo_write_exports format file)
  velqo_read_exports()
  set(made_from "written by the build from api/velqo_player.exports")
  if(format STREQUAL def-x86)
    string(CONCAT text
      "; Exports of velqoplayer.dll (32-bit Windows), ${made_from}.\n"
      ";\n"
      "; The functions are __stdcall, so their object-file symbols are decorated as\n"
      "; _Name@N (N = bytes of arguments). GNU ld reads the names in this file\n"
      "; without the leading underscore, so \"X = PlayerOpen@8\" refers to the symbol\n"
      "; _PlayerOpen@8, and the exported name on the left keeps the MSVC-style\n"
      "; decoration with its leading underscore: \"_PlayerOpen@8\". Only these names\n"
      "; are exported (no undecorated aliases). Link without --kill-at.\n"
      "LIBRARY velqoplayer.dll\nEXPORTS\n")
  elseif(format STREQUAL def-x64)
    string(CONCAT text
      "; Exports of velqoplayer.dll (64-bit Windows), ${made_from}.\n"
      ";\n"
      "; 64-bit Windows has one calling convention and its linkers do not decorate\n"
      "; names, so the plain names are the interface, with the ordinals of the\n"
      "; 32-bit DLL: a host that binds by ordinal finds the same function in both.\n"
      "LIBRARY velqoplayer.dll\nEXPORTS\n")
  elseif(format STREQUAL map)
    set(text "/* The library's exports, ${made_from}. */\n{\n  global:\n")
  elseif(format STREQUAL symbols)
    set(text "libvelqoplayer.so.1 libvelqoplayer1 #MINVER#\n* Build-Depends-Package: libvelqoplayer-dev\n")
  elseif(format STREQUAL table)
    set(text "/* VELQO_EXPORT(ORDINAL, NAME, ARGUMENT_BYTES) for each export, ${made_from}. */\n")
  elseif(format STREQUAL names-x86 OR format STREQUAL names-x64)
    set(text "")
  else()
    message(FATAL_ERROR "velqo_write_exports: no format ${format}")
  endif()

  list(LENGTH VELQO_EXPORT_NAMES count)
  math(EXPR last "${count} - 1")
  foreach(index RANGE 0 ${last})
    list(GET VELQO_EXPORT_NAMES ${index} name)
    list(GET VELQO_EXPORT_BYTES ${index} argument_bytes)
    list(GET VELQO_EXPORT_SINCE ${index} release)
    math(EXPR ordinal "${index} + 1")
    if(format STREQUAL def-x86)
      string(APPEND text "    _${name}@${argument_bytes} = ${name}@${argument_bytes} @${ordinal}\n")
    elseif(format STREQUAL def-x64)
      string(APPEND text "    ${name} @${ordinal}\n")
    elseif(format STREQUAL map)
      string(APPEND text "    ${name};\n")
    elseif(format STREQUAL symbols)
      string(APPEND text " ${name}@Base ${release}\n")
    elseif(format STREQUAL table)
      string(APPEND text "VELQO_EXPORT(${ordinal}, ${name}, ${argument_bytes})\n")
    elseif(format STREQUAL names-x86)
      string(APPEND text "_${name}@${argument_bytes} ${ordinal}\n")
    else()
      string(APPEND text "${name} ${ordinal}\n")
    endif()
  endforeach()
  if(format STREQUAL map)
    string(APPEND text "  local:\n    *;\n};\n")
  endif()

  set(written "")
  if(EXISTS ${file})
    file(READ ${file} written)
  endif()
  if(NOT written STREQUAL text)
    file(WRITE ${file} "${text}")
  endif()
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  if(NOT DEFINED FORMAT OR NOT DEFINED OUTPUT)
    message(FATAL_ERROR "usage: cmake -DFORMAT=FORMAT -DOUTPUT=FILE -P ${CMAKE_CURRENT_LIST_FILE}")
  endif()
  velqo_write_exports(${FORMAT} ${OUTPUT})
endif()
