// wav_output.h - --output: SDL's disk driver writes what the library mixes
// to a raw file, as fast as it can; after each source the raw bytes are
// appended to the WAV, which takes the output's name only once complete
// (output_target.h).
#pragma once

#include <string>

#include "output_target.h"
#include "wav_file.h"

class WavOutput {
  public:
    // Makes the WAV's staging file and the raw file and points SDL at the
    // disk driver. Each error is a one-line message.
    bool start(const std::string& name, std::string& error);

    // Moves what the driver wrote for the source just played into the WAV.
    bool add_source(std::string& error);

    // Puts the WAV in place when something was written; when nothing was,
    // the output's name keeps what it had.
    bool finish(std::string& error);

  private:
    OutputTarget target_;
    std::string raw_path_;
    WavWriter wav_;
    int sources_written_ = 0;
};
