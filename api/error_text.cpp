// PlayerErrorText: one English sentence per reason of the public header,
// for hosts to show their listeners.
#include "api/velqo_player.h"

namespace {

// Pairs one PLAYER_REASON_* value with its sentence. The text points at a string literal, so it
// lasts as long as the library is loaded and nobody frees it.
struct ReasonText {
    int reason;
    const char* text;
};

// Rows are matched by value, not by index, so their order is free. A reason added to the header
// needs a row here, or hosts get the fallback sentence for it.
constexpr ReasonText kReasonTexts[] = {
    {PLAYER_REASON_NONE, "No error."},
    {PLAYER_REASON_NO_SUCH_FILE, "The file does not exist."},
    {PLAYER_REASON_NOT_MEDIA, "The source is not a media file that can be played."},
    {PLAYER_REASON_NO_AUDIO_STREAM, "The media holds no audio."},
    {PLAYER_REASON_SCHEME_NOT_PLAYED, "The address uses a scheme that is not played."},
    {PLAYER_REASON_HOST_NOT_FOUND, "The server's name could not be found."},
    {PLAYER_REASON_CONNECTION_REFUSED, "The server refused the connection."},
    {PLAYER_REASON_HTTP_STATUS, "The server answered with an HTTP error."},
    {PLAYER_REASON_CERTIFICATE_REFUSED, "The server's certificate is not trusted."},
    {PLAYER_REASON_TIMED_OUT, "The source did not answer within the time-out."},
    {PLAYER_REASON_NETWORK_GAVE_UP, "The connection was lost and did not come back within the time-out."},
    {PLAYER_REASON_DEVICE_UNAVAILABLE, "No audio output device could be opened."},
    {PLAYER_REASON_DEVICE_HELD, "The audio device is in use by another player."},
    {PLAYER_REASON_SEEK_REFUSED, "The source cannot move to that position."},
    {PLAYER_REASON_CUT_OFF, "The call was cut off by another call."},
    {PLAYER_REASON_OTHER, "The source could not be played."},
};

} // namespace

extern "C" PLAYER_API const char* PLAYER_CALL PlayerErrorText(int reason)
{
    // Reason 7, for example, passes seven rows and returns the eighth, the HTTP sentence.
    for (const ReasonText& entry : kReasonTexts) {
        if (entry.reason == reason) {
            return entry.text;
        }
    }
    // Reached for values without a row, such as -1 or 16, so the caller never receives null.
    return "Unknown reason.";
}
