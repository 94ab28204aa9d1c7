// audio_device_probe.cpp - see audio_device_probe.h.
#include "audio_device_probe.h"

#include <SDL2/SDL.h>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

#include "wav_file.h"

namespace {

bool device_opens()
{
    // Balanced by the quit below, so the library's next open starts SDL's
    // audio anew and reads SDL_AUDIODRIVER again.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
        return false;
    SDL_AudioSpec wanted = {}; // what the library asks for
    wanted.freq = kWavSampleRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = kWavChannels;
    wanted.samples = 1024;
    SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, nullptr, 0);
    if (device != 0)
        SDL_CloseAudioDevice(device);
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    return device != 0;
}

} // namespace

QuietStandardError::QuietStandardError() : saved_(-1)
{
    std::fflush(stderr);
    saved_ = dup(STDERR_FILENO);
    int nowhere = open("/dev/null", O_WRONLY);
    if (saved_ >= 0 && nowhere >= 0)
        dup2(nowhere, STDERR_FILENO);
    if (nowhere >= 0)
        close(nowhere);
}

QuietStandardError::~QuietStandardError()
{
    if (saved_ >= 0) {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
}

bool audio_device_opens()
{
    // Without a sound card ALSA prints a screenful on stderr.
    static const bool opens = [] {
        QuietStandardError quiet;
        return device_opens();
    }();
    return opens;
}
