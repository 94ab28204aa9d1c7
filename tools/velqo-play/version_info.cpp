// version_info.cpp - see version_info.h.
#include "version_info.h"

#include <SDL.h>
#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <string>

#include "velqo_player.h"

extern "C" {
#include <libavutil/avutil.h>
}

namespace {

// The library has no call that tells its version; the file it was loaded
// from does: libvelqoplayer.so.1 links to libvelqoplayer.so.MAJOR.MINOR.PATCH.
std::string loaded_library()
{
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&PlayerCreateHandle), &info) == 0 || info.dli_fname == nullptr)
        return "libvelqoplayer (version unknown)";
    char resolved[PATH_MAX];
    const std::string file = realpath(info.dli_fname, resolved) != nullptr ? resolved : info.dli_fname;
    const size_t so = file.rfind(".so.");
    const std::string version = so == std::string::npos ? "version unknown" : file.substr(so + 4);
    return "libvelqoplayer " + version + " (" + file + ")";
}

} // namespace

void print_version(std::FILE* to)
{
    SDL_version sdl;
    SDL_GetVersion(&sdl);
    std::fprintf(to, "velqo-play %s\n%s\nFFmpeg %s, SDL %d.%d.%d\n", VELQO_TOOL_VERSION,
                 loaded_library().c_str(), av_version_info(), sdl.major, sdl.minor, sdl.patch);
}
