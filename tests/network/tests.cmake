# Network sources on 127.0.0.1: the loopback server's forms (resets, short
# bodies, stalls, servers that stop answering, live radio with ICY
# metadata, chunked transfer, redirects, HLS, lying content types) and
# HTTPS through openssl s_server. Needs the ffmpeg and openssl commands.
# Included from tests/CMakeLists.txt after velqo_add_test is defined.
set(VELQO_NETWORK_TEST_DIR ${CMAKE_CURRENT_LIST_DIR})

velqo_add_test(network_source_tests WAITS TIMEOUT 240 SOURCES
  ${VELQO_NETWORK_TEST_DIR}/network_harness.cpp
  ${VELQO_NETWORK_TEST_DIR}/network_source_test.cpp)

# What PlayerGetTotalTime gives for each kind of source, known or not.
velqo_add_test(network_total_time_tests QUICK TIMEOUT 60 SOURCES
  ${VELQO_NETWORK_TEST_DIR}/network_harness.cpp
  ${VELQO_NETWORK_TEST_DIR}/total_time_test.cpp)
# Why an open failed, a seek was refused or a stream ended: a row per
# reason, each cause made real (files, the loopback server, openssl
# s_server, a held device).
velqo_add_test(failure_reason_tests WAITS TIMEOUT 120 SOURCES
  ${VELQO_NETWORK_TEST_DIR}/network_harness.cpp
  ${VELQO_NETWORK_TEST_DIR}/failure_reason_test.cpp)

# A radio's name and titles (ICY metadata) from the loopback server's live
# stream through the metadata callback.
velqo_add_test(radio_metadata_tests WAITS SOURCES
  ${VELQO_NETWORK_TEST_DIR}/network_harness.cpp
  ${VELQO_NETWORK_TEST_DIR}/radio_metadata_test.cpp)
# Its getaddrinfo stands in for the resolver's answer to names that never
# resolve: exported, so that FFmpeg's lookups find it first.
set_target_properties(failure_reason_tests PROPERTIES ENABLE_EXPORTS ON)

# Waiting for data (the buffering callback, PlayerGetBufferedTime) on a
# stream that stalls and on a local file.
velqo_add_test(buffering_tests WAITS SOURCES
  ${VELQO_NETWORK_TEST_DIR}/network_harness.cpp
  ${VELQO_NETWORK_TEST_DIR}/buffering_test.cpp)

# Real servers on 127.0.0.1: Debian's nginx (killed by its PID and started
# again, trickling, slow), icecast2 fed by ffmpeg and a live HLS encoder;
# each row heard sample for sample. scripts/setup installs nginx-light and
# icecast2. Only the plain build runs them: their rows wait in real time for
# outages and time-outs, and the sanitizer builds meet the same reader code
# in network_source_tests.
if(NOT VELQO_SANITIZER)
  velqo_add_test(real_server_tests WAITS TIMEOUT 120 SOURCES
    ${VELQO_NETWORK_TEST_DIR}/network_harness.cpp
    ${VELQO_NETWORK_TEST_DIR}/real_servers.cpp
    ${VELQO_NETWORK_TEST_DIR}/real_server_test.cpp)
endif()
