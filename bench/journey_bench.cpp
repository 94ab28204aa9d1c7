// journey_bench: many journeys through the exported calls (tests/journey),
// one after the other in this process, each on a player of its own, and what
// they found: the number of journeys, of failures, and the seed of each
// failure with its faults, so that one can be run again with
//   VELQO_JOURNEY_SEED=N journey_tests --gtest_filter='JourneyFromEnvironment.*'
//
//   journey_bench [COUNT [FIRST_SEED [SECONDS]]]
//       COUNT journeys (default 10000) from FIRST_SEED on (default 1), or as
//       many as SECONDS allow (0, the default: no limit). The seed picks the
//       source and a fast or a real-time disk device; with
//       VELQO_JOURNEY_DEVICE=sound-server every journey plays on the default
//       device as SDL finds it (SDL_AUDIODRIVER, a sound server), in real
//       time, and its audio is not checked. A line "... N journeys, F
//       failed" follows every tenth journey.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "journey/journey.h"

int main(int argc, char** argv)
{
    using namespace velqo_test::journey;
    const char* device = std::getenv("VELQO_JOURNEY_DEVICE");
    const bool soundServer = device != nullptr && std::string(device) == "sound-server";
    if (!soundServer) {
        // Tests never need a sound card; each journey names its own capture.
        setenv("SDL_AUDIODRIVER", "disk", 0);
        setenv("SDL_DISKAUDIOFILE", "/dev/null", 0);
    }
    unsigned long long count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
    const unsigned long long first = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    const double limitSeconds = argc > 3 ? std::strtod(argv[3], nullptr) : 0;
    const auto started = std::chrono::steady_clock::now();
    unsigned long long failures = 0;
    double seconds = 0;
    for (unsigned long long seed = first; seed < first + count; ++seed) {
        if (limitSeconds > 0 &&
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() >=
                limitSeconds) {
            count = seed - first;
            break;
        }
        const Outcome outcome = Run(PlanFromSeed(seed, soundServer));
        seconds += outcome.seconds;
        if (!outcome.passed) {
            ++failures;
            std::printf("FAILED seed %llu\n%s", seed, outcome.log.c_str());
        }
        if ((seed - first + 1) % 10 == 0) {
            std::printf("... %llu journeys, %llu failed\n", seed - first + 1, failures);
        }
        std::fflush(stdout);
    }
    std::printf("journeys: %llu\nfailures: %llu\njourney time: %.0f s\n", count, failures, seconds);
    return failures == 0 ? 0 : 1;
}
