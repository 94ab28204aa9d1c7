/*
 * device_return_sdl.c - the least an SDL program does to play on after its
 * sound server has gone and come back, for bench/run-device-return: what
 * SDL and the server add to the time until playback is steady again.
 *
 *   device_return_sdl SECONDS
 *
 * Plays a position-coded signal (left: the frame number's low 16 bits,
 * right: its high bits plus one, times 1000, never 0, as the tests' WAV) on
 * the default device for SECONDS of wall-clock time. When SDL reports the
 * device lost it closes it and opens the default device again every 250 ms
 * (SDL's audio started anew for each attempt, as the library does), going
 * on from the frame where it stopped.
 */
#include <SDL2/SDL.h>
#include <stdio.h>
#include <stdlib.h>

static Uint32 g_frame = 0;

static void Fill(void* userdata, Uint8* stream, int length)
{
    Sint16* samples = (Sint16*)stream;
    int frames = length / 4;
    (void)userdata;
    for (int i = 0; i < frames; ++i, ++g_frame) {
        samples[2 * i] = (Sint16)((int)(g_frame % 65536) - 32768);
        samples[2 * i + 1] = (Sint16)(((int)(g_frame / 65536) + 1) * 1000);
    }
}

static SDL_AudioDeviceID Open(void)
{
    SDL_AudioSpec wanted;
    SDL_AudioDeviceID device;
    if (SDL_Init(SDL_INIT_AUDIO) != 0) {
        return 0;
    }
    SDL_zero(wanted);
    wanted.freq = 44100;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = 1024;
    wanted.callback = Fill;
    device = SDL_OpenAudioDevice(NULL, 0, &wanted, NULL, 0);
    if (device == 0) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        return 0;
    }
    SDL_PauseAudioDevice(device, 0);
    return device;
}

int main(int argc, char** argv)
{
    Uint32 until;
    SDL_AudioDeviceID device;
    if (argc != 2) {
        fprintf(stderr, "usage: %s SECONDS\n", argv[0]);
        return 2;
    }
    until = SDL_GetTicks() + (Uint32)(atof(argv[1]) * 1000);
    device = Open();
    if (device == 0) {
        fprintf(stderr, "no device: %s\n", SDL_GetError());
        return 1;
    }
    while (SDL_GetTicks() < until) {
        SDL_Delay(device != 0 ? 10 : 250);
        if (device != 0 && SDL_GetAudioDeviceStatus(device) == SDL_AUDIO_STOPPED) {
            SDL_CloseAudioDevice(device);
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            device = 0;
        }
        if (device == 0) {
            device = Open();
        }
    }
    if (device != 0) {
        SDL_CloseAudioDevice(device);
    }
    SDL_Quit();
    return 0;
}
