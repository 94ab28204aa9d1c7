# Tests of what reaches the audio device, captured through SDL's disk driver.
# Included from tests/CMakeLists.txt after velqo_add_test is defined.
set(VELQO_AUDIO_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

velqo_add_test(audio_output_tests TIMEOUT 300 SOURCES
  ${VELQO_AUDIO_TEST_DIR}/audio_harness.cpp
  ${VELQO_AUDIO_TEST_DIR}/output_test.cpp
  ${VELQO_AUDIO_TEST_DIR}/timing_test.cpp)

velqo_add_test(audio_lifecycle_tests TIMEOUT 300 SOURCES
  ${VELQO_AUDIO_TEST_DIR}/audio_harness.cpp
  ${VELQO_AUDIO_TEST_DIR}/lifecycle_test.cpp)
