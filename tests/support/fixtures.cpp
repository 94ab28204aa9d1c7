/*
 * Builds fixture paths, looking at the environment anew on each call, and turns samples of the
 * seek ramp back into positions.
 */
#include "fixtures.h"

#include <cstdlib>

namespace velqo_test {

std::string FixtureDir()
{
    const char* fromEnv = std::getenv("VELQO_FIXTURE_DIR");
    if (fromEnv != nullptr && fromEnv[0] != '\0') {
        return fromEnv;
    }
#ifdef VELQO_FIXTURE_DIR
    return VELQO_FIXTURE_DIR;
#else
    return "fixtures";
#endif
}

std::string FixturePath(const std::string& name)
{
    return FixtureDir() + "/" + name;
}

double SeekRampSeconds(int16_t leftSample)
{
    // A sample of 0 gives (0 + 0.9) / 0.18 = 5 s.
    return (leftSample / 32768.0 - kSeekRampStart) / kSeekRampPerSecond;
}

} // namespace velqo_test
