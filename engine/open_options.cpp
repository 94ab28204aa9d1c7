#include "engine/open_options.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <strings.h>

#include "engine/ranged_input.h"

namespace {

constexpr int64_t kMicrosecondsPerSecond = 1000000;
// A connection silent for this long is taken for broken, unless the
// time-out leaves too little for even that.
constexpr int64_t kShortestIoTimeoutUs = 2 * kMicrosecondsPerSecond;
constexpr int64_t kLongestIoTimeoutUs = 10 * kMicrosecondsPerSecond;

// FFmpeg's waits between attempts: 0, 1, 3, 7, ... seconds, each one tried
// while it is at most the limit. How many there are up to a limit, and how
// long they last together.
void WaitsUpTo(int limitSeconds, int64_t& count, int64_t& totalSeconds)
{
    count = 0;
    totalSeconds = 0;
    for (int64_t wait = 0; wait <= limitSeconds; wait = 2 * wait + 1) {
        ++count;
        totalSeconds += wait;
    }
}

void Set(AVDictionary** dictionary, const char* key, int64_t value)
{
    av_dict_set_int(dictionary, key, value, 0);
}

// FFmpeg's own opener of nested inputs, the same for every context.
std::atomic<decltype(AVFormatContext::io_open)> g_defaultOpenNested{nullptr};

int OpenNestedCheckingCertificates(AVFormatContext* format, AVIOContext** input, const char* url, int flags,
                                   AVDictionary** options)
{
    if (input == &format->pb) {
        // The source itself, opened with its own options (OpenOptions); for
        // a local file FFmpeg would not free an option added here.
        const int opened = g_defaultOpenNested.load()(format, input, url, flags, options);
        if (opened >= 0 && *input != nullptr) {
            OpenedForReading(**input, format->interrupt_callback);
        }
        return opened;
    }
    AVDictionary* none = nullptr;
    AVDictionary** used = options != nullptr ? options : &none;
    Set(used, "tls_verify", 1);
    const int result = g_defaultOpenNested.load()(format, input, url, flags, used);
    av_dict_free(&none);
    return result;
}

} // namespace

void CheckCertificatesOfNestedInputs(AVFormatContext& format)
{
    if (format.io_open == nullptr || format.io_open == &OpenNestedCheckingCertificates) {
        return;
    }
    g_defaultOpenNested = format.io_open;
    format.io_open = &OpenNestedCheckingCertificates;
}

ReconnectPlan PlanReconnects(int32_t timeoutSeconds)
{
    const int64_t budgetUs = std::max<int64_t>(timeoutSeconds, 1) * kMicrosecondsPerSecond;
    // Against a server that never answers, with n waits lasting s seconds
    // together: each of the n resumptions makes n + 1 connection attempts of
    // one I/O time-out each and waits s, and the resumptions themselves wait
    // s, so n * ((n + 1) * io + s) + s. The longest waits that still leave a
    // reasonable I/O time-out win: they ride out a longer outage.
    for (const int limit : {7, 3, 1}) {
        int64_t count = 0;
        int64_t waitedSeconds = 0;
        WaitsUpTo(limit, count, waitedSeconds);
        const int64_t ioUs =
            (budgetUs - (count + 1) * waitedSeconds * kMicrosecondsPerSecond) / (count * (count + 1));
        if (ioUs >= kShortestIoTimeoutUs) {
            return {std::min(ioUs, kLongestIoTimeoutUs), limit};
        }
    }
    // One wait of 0 s: one resumption of two connection attempts.
    return {std::min(budgetUs / 2, kLongestIoTimeoutUs), 0};
}

bool IsHttpUrl(const char* url)
{
    return url != nullptr && (strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0);
}

OpenOptions::OpenOptions(const char* url, int32_t timeoutSeconds, bool askForIcyMetadata)
{
    if (!IsHttpUrl(url)) {
        return;
    }
    const ReconnectPlan plan = PlanReconnects(timeoutSeconds);
    // Resume a transfer that breaks at the byte where it broke, when the
    // server takes ranges. A stream that takes none is left to the reader:
    // FFmpeg would connect again also when the server ends such a stream
    // cleanly, and play it again from its start for as long as the server
    // answers.
    Set(&m_dictionary, "reconnect", 1);
    Set(&m_dictionary, "reconnect_streamed", 0);
    // Also connect again when a connection fails (refused, reset, silent),
    // at the open as well as when resuming.
    Set(&m_dictionary, "reconnect_on_network_error", 1);
    Set(&m_dictionary, "reconnect_delay_max", plan.waitLimitSeconds);
    // Without these a silent connection blocks a read until the reader is
    // cut off: the generic read time-out, which FFmpeg also hands to the
    // connections of HLS segments, and the TCP one, which bounds connecting.
    Set(&m_dictionary, "rw_timeout", plan.ioTimeoutMicroseconds);
    Set(&m_dictionary, "timeout", plan.ioTimeoutMicroseconds);
    // ICY metadata is asked for only for a host that takes it (a metadata
    // callback); a server that interleaves it anyway announces it, and
    // FFmpeg's HTTP layer takes it out of the stream.
    Set(&m_dictionary, "icy", askForIcyMetadata ? 1 : 0);
    // FFmpeg does not check a server's certificate unless asked; checked
    // against the system's trust store, also after a redirect from http://.
    Set(&m_dictionary, "tls_verify", 1);
    m_ridesOutBreaks = true;
    BeginOpeningThatRidesOutBreaks();
}

OpenOptions::~OpenOptions()
{
    if (m_ridesOutBreaks) {
        EndOpeningThatRidesOutBreaks();
    }
    av_dict_free(&m_dictionary);
}
