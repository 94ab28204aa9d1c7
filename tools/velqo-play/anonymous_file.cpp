// anonymous_file.cpp - see anonymous_file.h.
#include "anonymous_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

std::string create_anonymous_file(std::string& error)
{
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || *dir == '\0')
        dir = "/tmp";
    std::string name = std::string(dir) + "/velqo-play-XXXXXX";
    int fd = mkstemp(name.data());
    if (fd < 0) {
        error = std::string("cannot make a temporary file (") + std::strerror(errno) + ")";
        return "";
    }
    unlink(name.c_str());
    // The descriptor stays open until the process ends: it is the file.
    return "/dev/fd/" + std::to_string(fd);
}
