# Reliability tests: concurrency stress, hostile inputs, network faults,
# soak and unload. Included from tests/CMakeLists.txt.
velqo_add_test(reliability_stress_tests TIMEOUT 180 SOURCES reliability/stress_test.cpp)
velqo_add_test(reliability_reentry_tests WAITS TIMEOUT 60 SOURCES reliability/reentry_test.cpp)
velqo_add_test(reliability_callback_throw_tests QUICK TIMEOUT 60 SOURCES reliability/callback_throw_test.cpp)
velqo_add_test(reliability_thread_start_tests TIMEOUT 60 SOURCES reliability/thread_start_test.cpp)
# Its own pthread_create takes the C library's place for the library, SDL
# and the C++ runtime.
target_link_options(reliability_thread_start_tests PRIVATE -Wl,--export-dynamic-symbol=pthread_create)
velqo_add_test(reliability_hostile_input_tests TIMEOUT 60 SOURCES reliability/hostile_input_test.cpp)
velqo_add_test(reliability_network_fault_tests WAITS TIMEOUT 90 SOURCES reliability/network_fault_test.cpp)
velqo_add_test(reliability_bounded_call_tests WAITS TIMEOUT 90 SOURCES reliability/bounded_call_test.cpp)
velqo_add_test(reliability_soak_tests WAITS TIMEOUT 300 SOURCES reliability/soak_test.cpp)
velqo_add_test(reliability_unload_tests TIMEOUT 60 SOURCES reliability/unload_threads_test.cpp)
# dlclose must really unload the library: the executable references none of
# its symbols, and --as-needed keeps it out of the executable's dependencies
# also when a sanitizer's link options would keep it in.
target_link_options(reliability_unload_tests PRIVATE -Wl,--as-needed)
target_link_libraries(reliability_unload_tests PRIVATE PkgConfig::FFMPEG PkgConfig::SDL2)
