// loopback_resolver.h - while a scripted server runs, every host name the
// process looks up (getaddrinfo, which FFmpeg's TCP layer calls for each
// connection) resolves to that server on 127.0.0.1, whatever host and port
// were asked for. A redirect the fuzzer wrote to any URL then comes back to
// the script as the next connection, instead of going out to the network
// or waiting on a resolver, and the fuzz target stays fast and sealed off.
#pragma once

namespace velqo_fuzz {

// port 0: names resolve as usual again.
void ResolveEveryNameTo(int port);

} // namespace velqo_fuzz
