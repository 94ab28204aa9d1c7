# The host's process stays the host's: its signals and its threads, on each
# of SDL's drivers that a Linux host meets (a PulseAudio server, ALSA reaching
# it through the ALSA PulseAudio plugin, dummy and disk). Two small C hosts:
# signal_host links the library the ordinary way; unload_host loads only the
# library, with dlopen, and links neither it nor FFmpeg nor SDL. Not built
# for the sanitizers: the desktop audio stack's libraries are not built for
# them, and the unload and clean exit are covered there by the unload tests.
# Included from tests/CMakeLists.txt.
if(WIN32 OR VELQO_SANITIZER)
  return()
endif()

set(VELQO_HOST_PROCESS_DIR ${CMAKE_CURRENT_LIST_DIR})

add_executable(signal_host ${VELQO_HOST_PROCESS_DIR}/signal_host.c)
target_link_libraries(signal_host PRIVATE velqoplayer)

add_executable(unload_host ${VELQO_HOST_PROCESS_DIR}/unload_host.c)
target_include_directories(unload_host PRIVATE ${PROJECT_SOURCE_DIR}/api)
target_link_libraries(unload_host PRIVATE Threads::Threads ${CMAKE_DL_LIBS})
add_dependencies(unload_host velqoplayer)

add_executable(protocol_host ${VELQO_HOST_PROCESS_DIR}/protocol_host.c)
target_link_libraries(protocol_host PRIVATE velqoplayer)
add_test(NAME host_process_protocols
  COMMAND sh ${VELQO_HOST_PROCESS_DIR}/test_protocols.sh $<TARGET_FILE:protocol_host>)
set_tests_properties(host_process_protocols PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 60 LABELS host_process)

add_executable(fork_host ${VELQO_HOST_PROCESS_DIR}/fork_host.c)
target_link_libraries(fork_host PRIVATE velqoplayer)
foreach(driver pulseaudio dummy)
  add_test(NAME host_process_fork_${driver}
    COMMAND sh ${VELQO_HOST_PROCESS_DIR}/test_fork.sh ${driver} $<TARGET_FILE:fork_host>)
  set_tests_properties(host_process_fork_${driver} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 150 LABELS host_process)
endforeach()

foreach(driver pulseaudio alsa dummy disk)
  add_test(NAME host_process_signals_${driver}
    COMMAND sh ${VELQO_HOST_PROCESS_DIR}/test_signals.sh ${driver} $<TARGET_FILE:signal_host>)
  add_test(NAME host_process_dlclose_${driver}
    COMMAND sh ${VELQO_HOST_PROCESS_DIR}/test_dlclose.sh ${driver} $<TARGET_FILE:unload_host>
            $<TARGET_FILE:velqoplayer>)
  set_tests_properties(host_process_signals_${driver} host_process_dlclose_${driver} PROPERTIES
    SKIP_RETURN_CODE 77
    TIMEOUT 150
    LABELS host_process)
endforeach()
