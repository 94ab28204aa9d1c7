// temp_files.cpp - fixed slots of plain char arrays, so that a signal handler
// can walk them without allocating or locking.
#include "temp_files.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

// Keeps the paths of up to four temporary files in static arrays, where an empty first character
// marks a free slot. create fills a slot once its file exists, and removal empties it again, so a
// second removal pass finds nothing to do.
constexpr int kSlots = 4;
char g_paths[kSlots][PATH_MAX];
bool g_atexit_registered = false;

} // namespace

namespace temp_files {

std::string create(const char* stem, const char* suffix)
{
    int slot = 0;
    while (slot < kSlots && g_paths[slot][0] != '\0')
        ++slot;
    if (slot == kSlots) {
        errno = EMFILE;
        return "";
    }
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0')
        dir = "/tmp";
    std::string pattern = std::string(dir) + "/" + stem + "XXXXXX" + suffix;
    // A length equal to PATH_MAX is refused too, because the terminating zero needs a byte.
    if (pattern.size() >= PATH_MAX) {
        errno = ENAMETOOLONG;
        return "";
    }
    char buffer[PATH_MAX];
    std::strcpy(buffer, pattern.c_str());
    // Replaces the six X's in buffer itself; the suffix length tells it where they end.
    int fd = mkstemps(buffer, static_cast<int>(std::strlen(suffix)));
    if (fd < 0)
        return "";
    close(fd);
    std::strcpy(g_paths[slot], buffer);
    if (!g_atexit_registered) {
        std::atexit(remove_all);
        g_atexit_registered = true;
    }
    return buffer;
}

void remove_all()
{
    remove_all_from_signal();
}

void remove_all_from_signal()
{
    for (auto& path : g_paths) {
        if (path[0] != '\0') {
            unlink(path);
            path[0] = '\0';
        }
    }
}

} // namespace temp_files
