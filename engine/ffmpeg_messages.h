// What FFmpeg says about a failure that its error codes do not tell apart:
// a name that did not resolve, the HTTP status of an error answer, a
// certificate refused, a scheme outside the allowed protocols. FFmpeg's HTTP
// and TLS layers answer each of these with a plain I/O error (or, for a
// 5xx status, only its class), and name the cause only in a log message.
//
// The library installs one log callback for the process (FFmpeg has no
// other), which drops every message, as the library writes no log, except
// that it notes these few, identified by their format strings, for the
// thread that is watching: a transport operation's thread while it opens or
// seeks. Nothing is noted for a thread that does not watch.
#pragma once

#include <cstdint>

struct FfmpegFindings {
    bool hostNotFound = false;
    bool certificateRefused = false;
    bool schemeRefused = false;
    int32_t httpStatus = 0; // the last error status an HTTP answer carried
};

// Installs the log callback (once; later calls do nothing).
void InstallFfmpegMessageWatch();

// Notes, for the life of this object, what FFmpeg says on the calling
// thread into findings. A watch inside another on the same thread notes
// into its own findings until it ends, then the outer one's again.
class WatchFfmpegMessages {
  public:
    explicit WatchFfmpegMessages(FfmpegFindings& findings);
    ~WatchFfmpegMessages();
    WatchFfmpegMessages(const WatchFfmpegMessages&) = delete;
    WatchFfmpegMessages& operator=(const WatchFfmpegMessages&) = delete;

  private:
    FfmpegFindings* m_outer;
};
