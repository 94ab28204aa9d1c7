// The options a source is opened with. For HTTP and HTTPS they make FFmpeg's
// HTTP layer resume a transfer of a source that takes ranges when it breaks
// (a reset, a body that ends short, a connection that goes silent) instead
// of reporting the end of the file,
// bound every wait of the network by the player's open time-out, and have
// the server's certificate checked. Other sources are opened with none.
#pragma once

#include <cstdint>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

// How FFmpeg's HTTP layer retries, for one open time-out.
//
// A transfer of a source that takes ranges that breaks is resumed where it
// broke; each resumption opens a connection, and a connection that fails is
// opened again. (The reader connects a live stream, which takes no ranges,
// again itself.) Both levels wait 0, 1, 3,
// 7, ... seconds between their attempts, up to waitLimitSeconds, and every
// connect and read gives up after ioTimeoutMicroseconds without a byte.
// The two are chosen so that against a server that accepts connections and
// never answers, which costs the longest, the attempts add up to about the
// time-out; a server that refuses at once is given up on after the waits
// alone, which is sooner, and the reader then tries again itself until the
// time-out has passed.
struct ReconnectPlan {
    int64_t ioTimeoutMicroseconds = 0;
    int waitLimitSeconds = 0;
};
ReconnectPlan PlanReconnects(int32_t timeoutSeconds);

// Has every input that the demuxer of format opens of its own (a playlist's
// segments and keys) check the server's certificate, as the source's own
// connection does: FFmpeg's HLS demuxer hands its nested connections only
// some of the source's options, and not that one. Call it once the context
// is made, before it opens anything.
void CheckCertificatesOfNestedInputs(AVFormatContext& format);

// True for URLs that FFmpeg opens with its HTTP layer: http:// and https://
// in any letter case.
bool IsHttpUrl(const char* url);

// Owns the dictionary of options for one avformat_open_input call, which
// takes the options it uses out of it and leaves the rest; whatever is left
// is freed with this object. Meant as a temporary of the call:
//   avformat_open_input(&format, url, nullptr, OpenOptions(url, timeout).Dictionary())
// With askForIcyMetadata an HTTP(S) server is asked for ICY metadata.
class OpenOptions {
  public:
    OpenOptions(const char* url, int32_t timeoutSeconds, bool askForIcyMetadata = false);
    ~OpenOptions();
    OpenOptions(const OpenOptions&) = delete;
    OpenOptions& operator=(const OpenOptions&) = delete;

    // Null when the source gets no options.
    AVDictionary** Dictionary() { return m_dictionary != nullptr ? &m_dictionary : nullptr; }

  private:
    AVDictionary* m_dictionary = nullptr;
    // The opening on this thread rides out breaks while this lives (the
    // avformat_open_input call): the source's header is read whole.
    bool m_ridesOutBreaks = false;
};
