/*
 * device_baseline SECONDS - what the audio device path alone costs: SDL's
 * legacy device opened as the library opens it (44100 Hz, s16, stereo,
 * 1024-frame buffers), fed silence for SECONDS of audio, then closed. Run on
 * the same driver settings as the library, it is the share of the library's
 * figure that any player through this device would pay.
 */
#include <SDL2/SDL.h>
#include <stdio.h>
#include <stdlib.h>

static SDL_atomic_t g_bytesLeft;

static void SDLCALL FeedSilence(void* userdata, Uint8* stream, int length)
{
    (void)userdata;
    SDL_memset(stream, 0, (size_t)length);
    SDL_AtomicAdd(&g_bytesLeft, -length);
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: device_baseline SECONDS\n");
        return 2;
    }
    SDL_AtomicSet(&g_bytesLeft, atoi(argv[1]) * 44100 * 4);
    SDL_AudioSpec wanted;
    SDL_zero(wanted);
    wanted.freq = 44100;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = 1024;
    wanted.callback = FeedSilence;
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_AUDIO) != 0 || SDL_OpenAudio(&wanted, NULL) < 0) {
        fprintf(stderr, "device_baseline: %s\n", SDL_GetError());
        return 1;
    }
    SDL_PauseAudio(0);
    while (SDL_AtomicGet(&g_bytesLeft) > 0) {
        SDL_Delay(1);
    }
    SDL_CloseAudio();
    SDL_Quit();
    return 0;
}
