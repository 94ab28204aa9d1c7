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

// Without a sound card ALSA prints a screenful on stderr; the tool's own
// one-line explanation says it better.
bool device_opens_quietly()
{
    std::fflush(stderr);
    int saved = dup(STDERR_FILENO);
    int nowhere = open("/dev/null", O_WRONLY);
    if (saved >= 0 && nowhere >= 0)
        dup2(nowhere, STDERR_FILENO);
    if (nowhere >= 0)
        close(nowhere);
    bool opens = device_opens();
    if (saved >= 0) {
        dup2(saved, STDERR_FILENO);
        close(saved);
    }
    return opens;
}

} // namespace

bool audio_device_opens()
{
    static const bool opens = device_opens_quietly();
    return opens;
}
