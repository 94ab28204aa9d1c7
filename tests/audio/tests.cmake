# Tests of what reaches the audio device, captured through SDL's disk driver.
# Included from tests/CMakeLists.txt after velqo_add_test is defined.
set(VELQO_AUDIO_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

# The harness converts packet times to play times with the library's own
# conversion, compiled in (the library does not export it).
set(VELQO_AUDIO_HARNESS_SOURCES ${VELQO_AUDIO_TEST_DIR}/audio_harness.cpp ${PROJECT_SOURCE_DIR}/engine/time_units.cpp)

velqo_add_test(audio_output_tests QUICK TIMEOUT 300 SOURCES
  ${VELQO_AUDIO_HARNESS_SOURCES}
  ${VELQO_AUDIO_TEST_DIR}/output_test.cpp
  ${VELQO_AUDIO_TEST_DIR}/start_mute_test.cpp
  ${VELQO_AUDIO_TEST_DIR}/timing_test.cpp)

velqo_add_test(audio_lifecycle_tests TIMEOUT 300 SOURCES
  ${VELQO_AUDIO_HARNESS_SOURCES}
  ${VELQO_AUDIO_TEST_DIR}/lifecycle_test.cpp
  ${VELQO_AUDIO_TEST_DIR}/end_heard_test.cpp
  ${VELQO_AUDIO_TEST_DIR}/heard_time_test.cpp)

velqo_add_test(audio_gapless_tests TIMEOUT 300 SOURCES
  ${VELQO_AUDIO_HARNESS_SOURCES}
  ${VELQO_AUDIO_TEST_DIR}/gapless_test.cpp)

# The end of a file is heard on a real sound server (a private PulseAudio
# daemon), where the device buffers what SDL's disk driver does not.
if(VELQO_BUILD_TOOLS AND NOT VELQO_SANITIZER AND NOT WIN32)
  add_test(NAME audio_end_heard_on_sound_server
    COMMAND sh ${VELQO_AUDIO_TEST_DIR}/end_heard_on_sound_server.sh $<TARGET_FILE:play_to_end>)
  set_tests_properties(audio_end_heard_on_sound_server PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
endif()

# The heard time against a recording of the sound server's sink.
if(NOT VELQO_SANITIZER AND NOT WIN32)
  add_executable(heard_time_host ${VELQO_AUDIO_TEST_DIR}/heard_time_host.c)
  target_link_libraries(heard_time_host PRIVATE velqoplayer)
  add_test(NAME audio_heard_time_on_sound_server
    COMMAND sh ${VELQO_AUDIO_TEST_DIR}/heard_time_on_sound_server.sh $<TARGET_FILE:heard_time_host>)
  set_tests_properties(audio_heard_time_on_sound_server PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
endif()

# The sound server dies while a player plays, and comes back or does not.
if(NOT VELQO_SANITIZER AND NOT WIN32)
  add_executable(device_loss_host ${VELQO_AUDIO_TEST_DIR}/device_loss_host.c)
  target_link_libraries(device_loss_host PRIVATE velqoplayer Threads::Threads)
  add_test(NAME audio_device_loss_on_sound_server
    COMMAND sh ${VELQO_AUDIO_TEST_DIR}/device_loss_on_sound_server.sh $<TARGET_FILE:device_loss_host>)
  set_tests_properties(audio_device_loss_on_sound_server PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
endif()

velqo_add_test(audio_device_callback_tests INTERNAL TIMEOUT 60 SOURCES
  ${VELQO_AUDIO_TEST_DIR}/device_callback_time_test.cpp)
target_link_options(audio_device_callback_tests PRIVATE -Wl,--wrap=SDL_OpenAudioDevice)

# Playback ended in its first seconds, every way a host ends it, on each of
# SDL's drivers that a Linux host meets: every ending call within 200 ms.
if(NOT VELQO_SANITIZER AND NOT WIN32)
  add_executable(early_end_host ${VELQO_AUDIO_TEST_DIR}/early_end_host.c)
  target_link_libraries(early_end_host PRIVATE velqoplayer)
  foreach(driver pulseaudio alsa dummy disk)
    add_test(NAME audio_early_end_${driver}
      COMMAND sh ${VELQO_AUDIO_TEST_DIR}/early_end_on_driver.sh ${driver} $<TARGET_FILE:early_end_host>)
    set_tests_properties(audio_early_end_${driver} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 180)
  endforeach()
endif()

# The sound server stops answering while a player plays.
if(NOT VELQO_SANITIZER AND NOT WIN32)
  add_executable(frozen_server_host ${VELQO_AUDIO_TEST_DIR}/frozen_server_host.c)
  target_link_libraries(frozen_server_host PRIVATE velqoplayer)
  add_test(NAME audio_frozen_server_on_sound_server
    COMMAND sh ${VELQO_AUDIO_TEST_DIR}/frozen_server_on_sound_server.sh $<TARGET_FILE:frozen_server_host>)
  set_tests_properties(audio_frozen_server_on_sound_server PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 120)
endif()
