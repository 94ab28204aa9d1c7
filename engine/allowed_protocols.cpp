/*
 * Sorts a name into local file, playable URL or refused by measuring its leading run of scheme
 * characters.
 */
#include "engine/allowed_protocols.h"

#include <cstring>
#include <strings.h>

const char kAllowedProtocols[] = "file,http,https,tcp,tls,httpproxy,crypto";

namespace {

// The characters FFmpeg reads as a scheme when a ':' follows them.
constexpr char kSchemeCharacters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789+-.";

bool SchemeIs(const std::string& scheme, const char* name)
{
    return strcasecmp(scheme.c_str(), name) == 0;
}

} // namespace

bool UrlForFfmpeg(const std::string& name, std::string* ffmpegUrl)
{
    const size_t schemeLength = std::strspn(name.c_str(), kSchemeCharacters);
    const bool hasScheme = schemeLength < name.size() && name[schemeLength] == ':' && schemeLength > 1;
    if (!hasScheme) {
        *ffmpegUrl = "file:" + name;
        return true;
    }
    const std::string scheme = name.substr(0, schemeLength);
    // Protocols such as tcp are refused here although FFmpeg's list has them.
    if (SchemeIs(scheme, "file") || SchemeIs(scheme, "http") || SchemeIs(scheme, "https")) {
        *ffmpegUrl = name;
        return true;
    }
    return false;
}
