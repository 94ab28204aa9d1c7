// source_check.cpp - see source_check.h.
#include "source_check.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" {
#include <libavformat/avio.h>
}

namespace {

// The scheme of a URL ("http" of "http://host/x"): letters first, then
// letters, digits, "+", "-" and "."; "" when the source has none.
std::string scheme_of(const std::string& source)
{
    const size_t colon = source.find(':');
    if (colon == std::string::npos || colon == 0 || std::isalpha(static_cast<unsigned char>(source[0])) == 0)
        return "";
    for (size_t i = 1; i < colon; ++i) {
        const unsigned char c = static_cast<unsigned char>(source[i]);
        if (std::isalnum(c) == 0 && c != '+' && c != '-' && c != '.')
            return "";
    }
    return source.substr(0, colon);
}

// Whether FFmpeg has an input protocol of that name. A source such as
// "hls+http://..." is read through the last of its protocols.
bool ffmpeg_reads(const std::string& scheme)
{
    const size_t plus = scheme.rfind('+');
    const std::string last = plus == std::string::npos ? scheme : scheme.substr(plus + 1);
    void* walk = nullptr;
    while (const char* name = avio_enum_protocols(&walk, 0)) {
        if (strcasecmp(name, last.c_str()) == 0)
            return true;
    }
    return false;
}

bool exists(const std::string& path)
{
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

// An open that took at least this share of its time-out ran out of it: the
// library plans its reconnects to end a little before the time-out.
constexpr long long kTimedOutPercent = 90;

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
        const std::string scheme = scheme_of(source);
        if (scheme.empty() || stat_error != ENOENT)
            return stat_error == ENOENT ? "no such file" : std::strerror(stat_error);
        if (ffmpeg_reads(scheme))
            return ""; // a URL for the library to open
        // "Intro: Live.mp3" that does not exist is a missing file, not a URL.
        if (source.compare(scheme.size(), 3, "://") != 0)
            return "no such file";
        return "the scheme " + scheme + ": is not one that is played";
    }
    if (S_ISDIR(info.st_mode))
        return "it is a directory";
    if (access(source.c_str(), R_OK) != 0)
        return std::strerror(errno);
    return "";
}

std::string open_failure(const std::string& source, int timeout_s, long long elapsed_ms)
{
    if (exists(source))
        return "not a media file, or one with no audio stream";
    if (elapsed_ms * 100 >= kTimedOutPercent * 1000LL * timeout_s)
        return "timed out after " + std::to_string(timeout_s) + " s";
    return "unreachable, refused by the server, or no audio stream";
}

std::string cannot_open(const std::string& label, const std::string& reason)
{
    return label + ": cannot be opened (" + reason + ")";
}
