// source_check.cpp - see source_check.h.
#include "source_check.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// Looks at the source with stat before the open to name a local obstacle, and again after a failed
// open to choose the wording. Since stat comes first, an existing file with a colon in its name is
// still checked as a file, not taken for a URL.
std::string local_problem(const std::string& source)
{
    struct stat info;
    if (stat(source.c_str(), &info) != 0) {
        const bool url = source.find(':') != std::string::npos;
        if (url)
            return "";
        return errno == ENOENT ? "no such file" : std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode))
        return "it is a directory";
    if (access(source.c_str(), R_OK) != 0)
        return std::strerror(errno);
    return "";
}

std::string open_failure(const std::string& source, int timeout_s)
{
    struct stat info;
    if (stat(source.c_str(), &info) == 0)
        return "cannot be opened (not a media file with an audio stream)";
    return "cannot be opened (unreachable, no audio stream, or timed out after " + std::to_string(timeout_s) +
           " s)";
}
