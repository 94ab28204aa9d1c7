// The protocols a source may be read through. A host often plays names it
// got from a playlist, a directory or a user; FFmpeg would open any of its
// protocols for them (a pipe of the host, a raw TCP or UDP socket, a
// listening port, another process's server), so the name is checked before
// anything is opened, and FFmpeg is held to the same list for every input a
// source opens in turn (playlist segments, keys, redirects, the connections
// under HTTP and HTTPS).
#pragma once

#include <string>

// FFmpeg's protocol_whitelist: local files, HTTP and HTTPS, what these run
// over (tcp, tls, and httpproxy, the tunnel TLS takes through the proxy the
// environment names), and crypto, through which HLS reads encrypted
// segments.
extern const char kAllowedProtocols[];

// What FFmpeg is handed for the name a host gave, written to *ffmpegUrl, or
// false when the name's scheme is none that plays (nothing is then opened).
// A name without a scheme, or with a one-letter one (a Windows drive path,
// C:\...), is a local file, handed over as a file: URL so that FFmpeg reads
// no scheme into it; file:, http: and https: URLs go unchanged.
bool UrlForFfmpeg(const std::string& name, std::string* ffmpegUrl);
