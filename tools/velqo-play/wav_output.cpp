// wav_output.cpp - see wav_output.h.
#include "wav_output.h"

#include <cstdlib>

#include "anonymous_file.h"

bool WavOutput::start(const std::string& name, std::string& error)
{
    if (!target_.prepare(name, error))
        return false;
    raw_path_ = create_anonymous_file(error);
    if (raw_path_.empty() || !wav_.open(target_.staging_path(), error, name))
        return false;
    // SDL reads these each time the library opens the device (it starts
    // SDL's audio anew for each open); the driver truncates the raw file at
    // each open, so one file serves all sources.
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", raw_path_.c_str(), 1);
    setenv("SDL_DISKAUDIODELAY", "0", 1); // unpaced
    return true;
}

bool WavOutput::add_source(std::string& error)
{
    if (!wav_.append_file(raw_path_, error))
        return false;
    ++sources_written_;
    return true;
}

bool WavOutput::finish(std::string& error)
{
    if (sources_written_ == 0) {
        target_.discard();
        return true;
    }
    return wav_.finish(error) && target_.commit(error);
}
