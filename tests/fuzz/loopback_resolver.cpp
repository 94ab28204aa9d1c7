#include "loopback_resolver.h"

#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

#include <atomic>
#include <string>

namespace velqo_fuzz {
namespace {
std::atomic<int> g_port{0};
}

void ResolveEveryNameTo(int port)
{
    g_port = port;
}

} // namespace velqo_fuzz

// Takes the place of the C library's getaddrinfo for the whole process (the
// executable's definition comes first in the dynamic linker's search, and
// the target exports it), and hands the call on to the next definition: the
// sanitizer's interceptor in a sanitized build, the C library's otherwise.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result)
{
    using Resolver = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
    static const auto next = reinterpret_cast<Resolver>(dlsym(RTLD_NEXT, "getaddrinfo"));
    const int port = velqo_fuzz::g_port;
    if (port == 0) {
        return next(node, service, hints, result);
    }
    addrinfo numeric = hints != nullptr ? *hints : addrinfo{};
    numeric.ai_family = AF_INET;
    numeric.ai_flags |= AI_NUMERICHOST | AI_NUMERICSERV;
    return next("127.0.0.1", std::to_string(port).c_str(), &numeric, result);
}
