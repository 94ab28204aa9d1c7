// output_target.h - where --output's WAV goes, without ever destroying what
// was there before. A regular file, or a name not yet taken, gets a
// temporary file in the same directory, renamed over the name only once the
// WAV is complete; until then, and when nothing is written at all, the name
// keeps what it had. A FIFO, a character device and "-" (standard output)
// cannot be replaced: the complete WAV is copied into them in place, so that
// its header holds the real sizes.
#pragma once

#include <string>

class OutputTarget {
  public:
    OutputTarget() = default;
    OutputTarget(const OutputTarget&) = delete;
    OutputTarget& operator=(const OutputTarget&) = delete;
    ~OutputTarget(); // discards a WAV that was not committed

    // Looks at `name` and makes the file the WAV is written to first. Each
    // error is a one-line message.
    bool prepare(const std::string& name, std::string& error);

    // The file to write the WAV to, until commit().
    const std::string& staging_path() const { return staging_path_; }

    // Puts the finished WAV in its place.
    bool commit(std::string& error);

    // Forgets the WAV: the name keeps what it had.
    void discard();

  private:
    bool prepare_stream(std::string& error);
    bool prepare_beside(std::string& error);
    bool copy_into_stream(std::string& error);

    std::string name_;       // as the user gave it, for messages
    std::string final_path_; // the path renamed over (a symlink resolved)
    std::string staging_path_;
    bool stream_ = false; // "-", a FIFO or a character device
    bool to_stdout_ = false;
    bool existed_ = false;
    unsigned mode_ = 0; // of the file replaced, or of a new file
    unsigned uid_ = 0, gid_ = 0;
};
