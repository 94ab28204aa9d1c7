// wav_output.h - --output: SDL's disk driver writes what the library mixes
// to a raw file, as fast as it can; after each source the raw bytes are
// appended to the WAV.
#pragma once

#include <string>

#include "wav_file.h"

class WavOutput {
  public:
    // Creates the WAV and the raw file and points SDL at the disk driver.
    // Each error is a one-line message.
    bool start(const std::string& path, std::string& error);

    // Moves what the driver wrote for the source just played into the WAV.
    bool add_source(std::string& error);

    // A WAV when something was written; no file at all when nothing was.
    bool finish(std::string& error);

  private:
    std::string path_;
    std::string raw_path_;
    WavWriter wav_;
    int sources_written_ = 0;
};
