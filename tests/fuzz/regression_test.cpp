// Replays every input saved under tests/fuzz/regressions (inputs the fuzz
// target once found troublesome) through the same steps as the fuzz target.
// Each must be refused or played, closed, and must not crash or hang.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <string>
#include <vector>

#include "disk_audio.h"
#include "fuzz/play_input.h"
#include "velqo_player.h"

namespace {

std::vector<std::string> RegressionInputs()
{
    std::vector<std::string> files;
    if (DIR* dir = opendir(VELQO_FUZZ_REGRESSION_DIR)) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name[0] != '.' && name != "README.md") {
                files.push_back(std::string(VELQO_FUZZ_REGRESSION_DIR) + "/" + name);
            }
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzRegressions, EveryInputIsRefusedOrPlayedAndClosed)
{
    velqo_test::UseDiskAudio("/dev/null");
    const auto files = RegressionInputs();
    if (files.empty()) {
        GTEST_SKIP() << "no saved inputs in " << VELQO_FUZZ_REGRESSION_DIR;
    }
    for (const auto& file : files) {
        for (unsigned seekHint = 0; seekHint < 2; ++seekHint) {
            const int opened = velqo_fuzz::PlayFile(file, seekHint);
            EXPECT_TRUE(opened == PLAYER_OK || opened == PLAYER_ERR_MEDIA) << file;
        }
    }
}

} // namespace
