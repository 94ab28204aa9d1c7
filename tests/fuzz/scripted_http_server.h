// scripted_http_server.h - a loopback server whose every answer is written
// in advance, byte for byte: the n-th connection it accepts has its request
// head read, gets the n-th response exactly as given (status line, headers,
// body, whether well formed or not) and is closed. A connection past the
// last response is closed at once, so a client that keeps connecting
// (redirects, reconnects) fails fast instead of waiting. For feeding the
// fuzzer's bytes to the library's HTTP path.
#pragma once

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace velqo_fuzz {

class ScriptedHttpServer {
  public:
    // Binds 127.0.0.1 on a port the kernel picks and starts answering on a
    // thread of its own. Throws std::runtime_error when the socket cannot
    // be set up.
    explicit ScriptedHttpServer(std::vector<std::string> responses);
    // Stops and joins the server's thread: within a poll of 20 ms plus
    // whatever bounded step is under way.
    ~ScriptedHttpServer();

    ScriptedHttpServer(const ScriptedHttpServer&) = delete;
    ScriptedHttpServer& operator=(const ScriptedHttpServer&) = delete;

    int Port() const { return port_; }

  private:
    void Serve();
    void Answer(int fd, const std::string& response);

    const std::vector<std::string> responses_;
    int listenFd_ = -1;
    int port_ = 0;
    // Set by the destructor; every wait of the server's thread is a short
    // poll that then looks at it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

} // namespace velqo_fuzz
