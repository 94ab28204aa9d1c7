// source_check.cpp - see source_check.h.
#include "source_check.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "velqo_player.h"

namespace {

// Whether the source begins as a URL does: a scheme (letters first, then
// letters, digits, "+", "-" and ".") and "://". "Intro: Live.mp3" does not.
bool looks_like_url(const std::string& source)
{
    const size_t colon = source.find("://");
    if (colon == std::string::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(source[0])) == 0)
        return false;
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(source[i]);
        if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

bool exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

} // namespace

std::string library_source(const std::string& source)
{
    return exists(source) ? "file:" + source : source;
}

std::string local_problem(const std::string& source)
{
    struct stat info;
    if (stat(source.c_str(), &info) != 0) {
        const int stat_error = errno;
        if (stat_error == ENOENT && looks_like_url(source))
            return ""; // a URL for the library to open, or to refuse with its reason
        return stat_error == ENOENT ? "no such file" : std::strerror(stat_error);
    }
    if (S_ISDIR(info.st_mode))
        return "it is a directory";
    if (access(source.c_str(), R_OK) != 0)
        return std::strerror(errno);
    return "";
}

std::string open_failure(int reason, int detail, int timeout_s)
{
    // The library's sentence, as a clause: "The file does not exist." reads
    // "the file does not exist".
    std::string cause = PlayerErrorText(reason);
    if (!cause.empty() && cause.back() == '.')
        cause.pop_back();
    if (!cause.empty())
        cause[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(cause[0])));
    if (reason == PLAYER_REASON_HTTP_STATUS)
        cause += ": " + std::to_string(detail);
    else if (reason == PLAYER_REASON_TIMED_OUT)
        cause += " of " + std::to_string(timeout_s) + " s";
    return cause;
}

std::string cannot_open(const std::string& label, const std::string& reason)
{
    return label + ": cannot be opened (" + reason + ")";
}
