// stderr_capture.cpp - see stderr_capture.h.
#include "stderr_capture.h"

#include <unistd.h>

// Points fd 2 at a temporary file from begin to end, then hands back the collected text. saved_fd_
// is -1 unless a capture is running, which makes a repeated begin or a stray end do nothing.
// Destruction during a capture restores stderr and passes the text on instead of losing it.
StderrCapture::~StderrCapture()
{
    if (saved_fd_ >= 0)
        pass_on_library_messages(end());
}

void StderrCapture::begin()
{
    if (saved_fd_ >= 0)
        return;
    // Text buffered before the capture must still reach the real stderr.
    std::fflush(stderr);
    sink_ = std::tmpfile();
    if (sink_ == nullptr)
        return; // then nothing is held back
    saved_fd_ = dup(STDERR_FILENO);
    if (saved_fd_ < 0 || dup2(fileno(sink_), STDERR_FILENO) < 0) {
        if (saved_fd_ >= 0)
            close(saved_fd_);
        saved_fd_ = -1;
        std::fclose(sink_);
        sink_ = nullptr;
    }
}

std::string StderrCapture::end()
{
    if (saved_fd_ < 0)
        return "";
    // Flushed while fd 2 is still the file, or buffered text would escape the capture.
    std::fflush(stderr);
    dup2(saved_fd_, STDERR_FILENO);
    close(saved_fd_);
    saved_fd_ = -1;
    std::string text;
    std::rewind(sink_);
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, sink_)) > 0)
        text.append(buffer, n);
    std::fclose(sink_);
    sink_ = nullptr;
    return text;
}

void pass_on_library_messages(const std::string& text)
{
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a newline runs to the end of the text.
        if (end == std::string::npos)
            end = text.size() - 1;
        std::string line = text.substr(start, end + 1 - start);
        start = end + 1;
        bool banner = line.rfind("CRITICAL: You are using the SDL disk i/o audio driver", 0) == 0 ||
                      line.rfind("CRITICAL:  Writing to file [", 0) == 0;
        if (!banner)
            std::fputs(line.c_str(), stderr);
    }
}
