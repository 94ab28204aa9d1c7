# Fuzzing. The replay of the saved regression inputs runs in every build;
# the libFuzzer target itself is built only with -DVELQO_FUZZ=ON and clang
# (see tests/fuzz/run-fuzz-smoke, which configures such a build).
velqo_add_test(fuzz_regression_tests TIMEOUT 120 SOURCES fuzz/regression_test.cpp fuzz/play_input.cpp)
target_compile_definitions(fuzz_regression_tests PRIVATE
  VELQO_FUZZ_REGRESSION_DIR="${CMAKE_CURRENT_SOURCE_DIR}/fuzz/regressions")

option(VELQO_FUZZ "Build the libFuzzer target velqo_open_fuzzer (clang only)" OFF)
if(VELQO_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "VELQO_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
  endif()
  add_executable(velqo_open_fuzzer fuzz/open_fuzzer.cpp fuzz/play_input.cpp)
  target_include_directories(velqo_open_fuzzer PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)
  target_link_libraries(velqo_open_fuzzer PRIVATE velqoplayer velqo_test_support Threads::Threads)
  target_compile_options(velqo_open_fuzzer PRIVATE -fsanitize=fuzzer)
  target_link_options(velqo_open_fuzzer PRIVATE -fsanitize=fuzzer)
endif()
