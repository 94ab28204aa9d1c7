// journey_bench: many journeys through the exported calls (tests/journey),
// one after the other in this process, each on a player of its own, and what
// they found: the number of journeys, of failures, and the seed of each
// failure with its faults, so that one can be run again with
//   VELQO_JOURNEY_SEED=N journey_tests --gtest_filter='JourneyFromEnvironment.*'
//
//   journey_bench [COUNT [FIRST_SEED]]   COUNT journeys (default 10000) from
//                                        FIRST_SEED on (default 1); the seed
//                                        picks the source and a fast or a
//                                        real-time device
#include <cstdio>
#include <cstdlib>
#include <string>

#include "journey/journey.h"

int main(int argc, char** argv)
{
    using namespace velqo_test::journey;
    // Tests never need a sound card; each journey names its own capture.
    setenv("SDL_AUDIODRIVER", "disk", 0);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 0);
    const unsigned long long count = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 10000;
    const unsigned long long first = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
    unsigned long long failures = 0;
    double seconds = 0;
    for (unsigned long long seed = first; seed < first + count; ++seed) {
        const Outcome outcome = Run(PlanFromSeed(seed));
        seconds += outcome.seconds;
        if (!outcome.passed) {
            ++failures;
            std::printf("FAILED seed %llu\n%s", seed, outcome.log.c_str());
        }
        if ((seed - first + 1) % 100 == 0) {
            std::printf("... %llu journeys, %llu failed\n", seed - first + 1, failures);
        }
        std::fflush(stdout);
    }
    std::printf("journeys: %llu\nfailures: %llu\njourney time: %.0f s\n", count, failures, seconds);
    return failures == 0 ? 0 : 1;
}
