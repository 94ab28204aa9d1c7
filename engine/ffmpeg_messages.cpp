#include "engine/ffmpeg_messages.h"

#include <cstdarg>
#include <cstring>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// The findings the calling thread notes into, or null. A marker of the
// thread's own, like the thread role markers: set and cleared by that
// thread alone.
thread_local FfmpegFindings* t_findings = nullptr;

bool StartsWith(const char* text, const char* prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// FFmpeg's messages for the causes that its error codes leave out (its TCP,
// HTTP, TLS and URL layers), told by their format strings.
void NoteMessage(FfmpegFindings& findings, const char* format, va_list arguments)
{
    if (StartsWith(format, "Failed to resolve hostname")) {
        findings.hostNotFound = true;
    } else if (StartsWith(format, "HTTP error %d")) {
        findings.httpStatus = va_arg(arguments, int);
    } else if (StartsWith(format, "Peer certificate failed verification") ||
               StartsWith(format, "The certificate's owner does not match hostname") ||
               StartsWith(format, "Unable to verify peer certificate")) {
        findings.certificateRefused = true;
    } else if (StartsWith(format, "Protocol '%s' not on whitelist")) {
        findings.schemeRefused = true;
    }
}

// Every message is dropped: the library writes no log, and a message would
// land on the host's standard error.
void OnFfmpegMessage(void*, int, const char* format, va_list arguments)
{
    FfmpegFindings* findings = t_findings;
    if (findings == nullptr || format == nullptr) {
        return;
    }
    va_list copy;
    va_copy(copy, arguments);
    NoteMessage(*findings, format, copy);
    va_end(copy);
}

} // namespace

void InstallFfmpegMessageWatch()
{
    av_log_set_level(AV_LOG_QUIET);
    av_log_set_callback(&OnFfmpegMessage);
}

WatchFfmpegMessages::WatchFfmpegMessages(FfmpegFindings& findings) : m_outer(t_findings)
{
    t_findings = &findings;
}

WatchFfmpegMessages::~WatchFfmpegMessages()
{
    t_findings = m_outer;
}
