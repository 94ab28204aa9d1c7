/*
 * Turns a failed open or seek into one reason and detail through a chain of tests in which the
 * first match wins. The detail is 0 except for an HTTP status or, when nothing matches, FFmpeg's
 * own error code.
 */
#include "engine/open_failure.h"

#include <cerrno>

extern "C" {
#include <libavutil/error.h>
}

namespace {

// The status an HTTP error code stands for, where FFmpeg names one; its
// classes (other 4xx, 5xx) by their first status.
int32_t StatusOfHttpError(int error)
{
    switch (error) {
    case AVERROR_HTTP_BAD_REQUEST:
        return 400;
    case AVERROR_HTTP_UNAUTHORIZED:
        return 401;
    case AVERROR_HTTP_FORBIDDEN:
        return 403;
    case AVERROR_HTTP_NOT_FOUND:
        return 404;
    case AVERROR_HTTP_OTHER_4XX:
        return 400;
    case AVERROR_HTTP_SERVER_ERROR:
        return 500;
    default:
        // 0 means no HTTP error, so the caller goes on to the other codes.
        return 0;
    }
}

} // namespace

FailureReason ReasonForFailedOpen(int error, const FfmpegFindings& findings, CallStop stop, bool localFile)
{
    if (stop.cutOff) {
        return {PLAYER_REASON_CUT_OFF, 0};
    }
    if (stop.timedOut || error == AVERROR(ETIMEDOUT)) {
        return {PLAYER_REASON_TIMED_OUT, 0};
    }
    if (findings.schemeRefused || error == AVERROR_PROTOCOL_NOT_FOUND) {
        return {PLAYER_REASON_SCHEME_NOT_PLAYED, 0};
    }
    if (findings.hostNotFound) {
        return {PLAYER_REASON_HOST_NOT_FOUND, 0};
    }
    if (findings.certificateRefused) {
        return {PLAYER_REASON_CERTIFICATE_REFUSED, 0};
    }
    // A status in findings wins as the more exact: a 410 found there stays 410, while
    // AVERROR_HTTP_OTHER_4XX alone gives 400.
    const int32_t status = findings.httpStatus != 0 ? findings.httpStatus : StatusOfHttpError(error);
    if (status != 0) {
        return {PLAYER_REASON_HTTP_STATUS, status};
    }
    // Tested ahead of the switch, where EINVAL has no case and ends as PLAYER_REASON_OTHER, as it
    // still does for sources that are not local.
    if (localFile && error == AVERROR(EINVAL)) {
        return {PLAYER_REASON_NOT_MEDIA, 0};
    }
    switch (error) {
    case AVERROR(ENOENT):
        return {PLAYER_REASON_NO_SUCH_FILE, 0};
    case AVERROR_INVALIDDATA:
    case AVERROR_DEMUXER_NOT_FOUND:
        return {PLAYER_REASON_NOT_MEDIA, 0};
    case AVERROR_STREAM_NOT_FOUND:
        return {PLAYER_REASON_NO_AUDIO_STREAM, 0};
    case AVERROR(ECONNREFUSED):
        return {PLAYER_REASON_CONNECTION_REFUSED, 0};
    default:
        return {PLAYER_REASON_OTHER, error};
    }
}
