# Fuzzing. The replay of the saved regression inputs runs in every build;
# the libFuzzer targets themselves are built only with -DVELQO_FUZZ=ON and
# clang (see tests/fuzz/run-fuzz-smoke, which configures such a build).
#   velqo_open_fuzzer  each input is a media file, opened and played
#   velqo_http_fuzzer  each input is a script of HTTP responses, served on
#                      127.0.0.1 to the player opening a stream from there
# With -DVELQO_FUZZ_FFMPEG_PREFIX (tests/fuzz/build-instrumented-ffmpeg)
# the library, and so every target and test, links FFmpeg built with
# coverage and AddressSanitizer.
set(VELQO_FUZZ_HTTP_SOURCES fuzz/http_input.cpp fuzz/loopback_resolver.cpp fuzz/scripted_http_server.cpp)

# Targets with the loopback resolver must export its getaddrinfo, which only
# FFmpeg's libraries call, so that it takes the C library's place for them.
function(velqo_fuzz_export_resolver target)
  target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=getaddrinfo)
endfunction()

velqo_add_test(fuzz_regression_tests TIMEOUT 120 SOURCES
  fuzz/regression_test.cpp fuzz/play_input.cpp ${VELQO_FUZZ_HTTP_SOURCES})
target_compile_definitions(fuzz_regression_tests PRIVATE
  VELQO_FUZZ_REGRESSION_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fuzz/regressions")
velqo_fuzz_export_resolver(fuzz_regression_tests)

if(VELQO_FUZZ_FFMPEG_PREFIX AND NOT VELQO_SANITIZER MATCHES "address")
  message(FATAL_ERROR "VELQO_FUZZ_FFMPEG_PREFIX needs -DVELQO_SANITIZER=address,...: its FFmpeg is built with it")
endif()

option(VELQO_FUZZ "Build the libFuzzer targets velqo_open_fuzzer and velqo_http_fuzzer (clang only)" OFF)
if(VELQO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELQO_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_executable(velqo_open_fuzzer fuzz/open_fuzzer.cpp fuzz/play_input.cpp)
  add_executable(velqo_http_fuzzer fuzz/http_fuzzer.cpp fuzz/play_input.cpp ${VELQO_FUZZ_HTTP_SOURCES})
  velqo_fuzz_export_resolver(velqo_http_fuzzer)
  foreach(target velqo_open_fuzzer velqo_http_fuzzer)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
    target_link_libraries(${target} PRIVATE velqoplayer velqo_test_support Threads::Threads ${CMAKE_DL_LIBS})
    target_compile_options(${target} PRIVATE -fsanitize=fuzzer)
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  endforeach()
endif()
