// source_check.cpp - see source_check.h.
#include "source_check.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "velqo_player.h"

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
    return "cannot be opened (" + cause + ")";
}
