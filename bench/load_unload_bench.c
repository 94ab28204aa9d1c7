/* load_unload_bench LIBRARY [lazy|now] [--play FILE] - the fixed cost of
 * loading the library, for callgrind: bench/run-load-cost counts the
 * instructions inside LoadUseUnload alone (--toggle-collect), so what the
 * count holds is the library's own share: mapping it, its relocations and
 * symbol lookups, its constructors, TLS, and at the end its unloading.
 *
 * The program links FFmpeg and SDL itself, so that they (and the ~150
 * libraries they bring, the C++ runtime among them) are loaded before the
 * count starts and stay loaded after the library goes: every host of the
 * library pays for those, and the minimal SDL player does too.
 *
 * lazy (the default) opens the library with RTLD_LAZY, as a program linked
 * against it loads it, binding each imported function at its first call;
 * now opens it with RTLD_NOW, binding all of them first. Between the load
 * and the unload the program creates a player and destroys it; with --play
 * it also plays FILE to its end (at volume 64, the library's default), so
 * that the lazy bindings made while playing are counted too.
 *
 * Exit status 0 on success. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <SDL2/SDL.h>
#include <libavformat/avformat.h>

#include "velqo_player.h"

typedef int(PLAYER_CALL* CreateFn)(PlayerHandle*);
typedef int(PLAYER_CALL* DestroyFn)(PlayerHandle);
typedef int(PLAYER_CALL* OpenFn)(PlayerHandle, const char*);
typedef int(PLAYER_CALL* PlayFn)(PlayerHandle);
typedef int(PLAYER_CALL* StateFn)(PlayerHandle, int*);

/* Kept out of line and by name: callgrind counts from its entry to its
 * return. */
__attribute__((noinline)) int LoadUseUnload(const char* path, int mode, const char* file)
{
    void* library = dlopen(path, mode | RTLD_LOCAL);
    if (library == NULL) {
        fprintf(stderr, "load_unload_bench: %s\n", dlerror());
        return 1;
    }
    CreateFn create = (CreateFn)dlsym(library, "PlayerCreateHandle");
    DestroyFn destroy = (DestroyFn)dlsym(library, "PlayerDestroyHandle");
    OpenFn open = (OpenFn)dlsym(library, "PlayerOpen");
    PlayFn play = (PlayFn)dlsym(library, "PlayerPlay");
    StateFn state = (StateFn)dlsym(library, "PlayerGetState");
    PlayerHandle player = 0;
    int failed = create == NULL || destroy == NULL || open == NULL || play == NULL || state == NULL ||
                 create(&player) != PLAYER_OK;
    if (!failed && file != NULL) {
        failed = open(player, file) != PLAYER_OK || play(player) != PLAYER_OK;
        int now = PLAYER_STATE_PLAYING;
        /* Polled: a callback would add the host's own code to the count. */
        while (!failed && state(player, &now) == PLAYER_OK && now == PLAYER_STATE_PLAYING) {
            usleep(20000);
        }
    }
    if (player != 0) {
        destroy(player);
    }
    dlclose(library);
    return failed;
}

int main(int argc, char** argv)
{
    int mode = RTLD_LAZY;
    const char* file = NULL;
    if (argc < 2) {
        fprintf(stderr, "usage: load_unload_bench LIBRARY [lazy|now] [--play FILE]\n");
        return 2;
    }
    for (int i = 2; i < argc; ++i) {
        if (strcmp(argv[i], "now") == 0) {
            mode = RTLD_NOW;
        } else if (strcmp(argv[i], "lazy") == 0) {
            mode = RTLD_LAZY;
        } else if (strcmp(argv[i], "--play") == 0 && i + 1 < argc) {
            file = argv[++i];
        } else {
            fprintf(stderr, "usage: load_unload_bench LIBRARY [lazy|now] [--play FILE]\n");
            return 2;
        }
    }
    /* Referenced, so that the linker keeps FFmpeg and SDL as dependencies
     * even where it links only what is needed. */
    printf("FFmpeg %u, SDL %d\n", avformat_version(), SDL_WasInit(0) == 0);
    return LoadUseUnload(argv[1], mode, file);
}
