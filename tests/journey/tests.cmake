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
