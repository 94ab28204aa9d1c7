// sdl_log_filter.cpp - see sdl_log_filter.h.
#include "sdl_log_filter.h"

#include <SDL2/SDL.h>
#include <cstring>

namespace {

// Puts a filter in front of SDL's log output: the function and data pointer in use are saved here,
// and pass_on() forwards to them whatever is not a disk driver banner line.
SDL_LogOutputFunction g_sdl_output = nullptr;
void* g_sdl_output_data = nullptr;

bool starts_with(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

void SDLCALL pass_on(void*, int category, SDL_LogPriority priority, const char* message)
{
    const bool banner = priority == SDL_LOG_PRIORITY_CRITICAL &&
                        (starts_with(message, "You are using the SDL disk i/o audio driver") ||
                         starts_with(message, " Writing to file ["));
    if (!banner)
        g_sdl_output(g_sdl_output_data, category, priority, message);
}

} // namespace

void hide_disk_driver_banner()
{
    // Must run once: a second call would save pass_on() as its own target.
    SDL_LogGetOutputFunction(&g_sdl_output, &g_sdl_output_data);
    SDL_LogSetOutputFunction(pass_on, nullptr);
}
