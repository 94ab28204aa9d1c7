// Replays every input saved under tests/fuzz/regressions (inputs a fuzz
// target once found troublesome) through the same steps as its target:
// regressions/file holds media files for the open target, regressions/http
// response scripts for the HTTP target. Each must be refused or played,
// closed, and must not crash or hang.
#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "disk_audio.h"
#include "files.h"
#include "fuzz/http_input.h"
#include "fuzz/play_input.h"
#include "velqo_player.h"

namespace {

std::vector<std::string> InputsIn(const std::string& dirPath)
{
    std::vector<std::string> files;
    if (DIR* dir = opendir(dirPath.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name[0] != '.' && name != "README.md") {
                files.push_back(dirPath + "/" + name);
            }
        }
        closedir(dir);
    }
    std::sort(files.begin(), files.end());
    return files;
}

int PlaySavedFile(const std::string& file, unsigned seekHint)
{
    return velqo_fuzz::PlaySource(file, seekHint);
}

int PlaySavedScript(const std::string& file, unsigned seekHint)
{
    std::string script;
    EXPECT_TRUE(velqo_test::ReadWholeFile(file, script)) << file;
    return velqo_fuzz::PlayOverHttp(script, seekHint);
}

struct Target {
    const char* folder;
    int (*play)(const std::string& file, unsigned seekHint);
};

// Names the case in GoogleTest's messages by its folder, not by its bytes.
void PrintTo(const Target& target, std::ostream* out)
{
    *out << target.folder;
}

class FuzzRegressions : public testing::TestWithParam<Target> {};

TEST_P(FuzzRegressions, EveryInputIsRefusedOrPlayedAndClosed)
{
    velqo_test::UseDiskAudio("/dev/null");
    const auto files = InputsIn(std::string(VELQO_FUZZ_REGRESSION_DIR) + "/" + GetParam().folder);
    if (files.empty()) {
        GTEST_SKIP() << "no saved inputs in " << VELQO_FUZZ_REGRESSION_DIR << "/" << GetParam().folder;
    }
    // Both ways through: straight to playing, and with a seek first.
    for (const auto& file : files) {
        for (unsigned seekHint = 0; seekHint < 2; ++seekHint) {
            const int opened = GetParam().play(file, seekHint);
            EXPECT_TRUE(opened == PLAYER_OK || opened == PLAYER_ERR_MEDIA) << file;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzRegressions,
                         testing::Values(Target{"file", &PlaySavedFile}, Target{"http", &PlaySavedScript}),
                         [](const testing::TestParamInfo<Target>& target) {
                             return std::string(target.param.folder);
                         });

} // namespace
