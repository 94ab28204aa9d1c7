// stderr_capture.h - holds back what the libraries under the player (SDL,
// ALSA, FFmpeg) print on stderr while a source is opened, so that the tool
// can decide what the user sees:
//   - SDL's disk driver, which --output chooses on purpose, announces itself
//     with two "CRITICAL:" lines on every open; they are dropped.
//   - When the audio device is missing, ALSA and friends print a screenful;
//     the tool's own one-line explanation replaces it.
//   - Anything else is passed on unchanged.
#pragma once

#include <cstdio>
#include <string>

class StderrCapture {
  public:
    StderrCapture() = default;
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    ~StderrCapture();

    // From now on fd 2 goes to an anonymous temporary file.
    void begin();

    // Puts fd 2 back and returns what was written meanwhile.
    std::string end();

  private:
    int saved_fd_ = -1;
    std::FILE* sink_ = nullptr;
};

// Writes `text` to stderr less the disk driver's announcement.
void pass_on_library_messages(const std::string& text);
