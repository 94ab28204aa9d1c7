# Journeys: random walks through the exported calls from printed seeds, and
# scripted ones, checked against a model of the header and against the
# audio captured on SDL's disk driver. Included from tests/CMakeLists.txt
# after velqo_add_test is defined.
set(VELQO_JOURNEY_DIR ${CMAKE_CURRENT_LIST_DIR})
# The model, runner and checker; bench/journey_bench.cpp compiles them in too.
set(VELQO_JOURNEY_SOURCES ${VELQO_JOURNEY_DIR}/journey.cpp ${VELQO_JOURNEY_DIR}/journey.h)

velqo_add_test(journey_tests TIMEOUT 120 SOURCES
  ${VELQO_JOURNEY_SOURCES}
  ${VELQO_JOURNEY_DIR}/journey_test.cpp)

# The sound-server journeys, on a private PulseAudio daemon.
if(NOT VELQO_SANITIZER AND NOT WIN32)
  add_test(NAME journeys_on_sound_server
    COMMAND sh ${VELQO_JOURNEY_DIR}/on_sound_server.sh $<TARGET_FILE:journey_tests>)
  set_tests_properties(journeys_on_sound_server PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endif()
