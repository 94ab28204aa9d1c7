#include "scripted_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace velqo_fuzz {
namespace {

// Every wait is a poll this long, after which the stop flag is checked.
constexpr int kPollMs = 20;
// How long a connection may take to send its request head, and to take
// the response: a client that stalls longer only slows the fuzzer down.
constexpr auto kHeadWait = std::chrono::milliseconds(500);
constexpr auto kSendWait = std::chrono::seconds(2);
constexpr size_t kMaxHeadBytes = 64 * 1024;

using Clock = std::chrono::steady_clock;

// Waits for fd to become ready for events, in short polls, until deadline
// or stop. True when it is.
bool WaitFor(int fd, short events, Clock::time_point deadline, const std::atomic<bool>& stop)
{
    while (!stop && Clock::now() < deadline) {
        pollfd p{fd, events, 0};
        if (poll(&p, 1, kPollMs) > 0) {
            return true;
        }
    }
    return false;
}

// Reads until the request head is complete ("\r\n\r\n"), the peer closes,
// or the wait is over. What the request asked for does not matter: the
// answer is the script's.
void ReadRequestHead(int fd, const std::atomic<bool>& stop)
{
    const auto deadline = Clock::now() + kHeadWait;
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < kMaxHeadBytes) {
        if (!WaitFor(fd, POLLIN, deadline, stop)) {
            return;
        }
        char chunk[4096];
        const ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
            return;
        }
        if (got > 0) {
            head.append(chunk, static_cast<size_t>(got));
        }
    }
}

void SendWhole(int fd, const std::string& data, const std::atomic<bool>& stop)
{
    const auto deadline = Clock::now() + kSendWait;
    size_t sent = 0;
    while (sent < data.size()) {
        const ssize_t put = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (put > 0) {
            sent += static_cast<size_t>(put);
        } else if (put < 0 && errno != EAGAIN && errno != EINTR) {
            return;
        } else if (!WaitFor(fd, POLLOUT, deadline, stop)) {
            return;
        }
    }
}

} // namespace

ScriptedHttpServer::ScriptedHttpServer(std::vector<std::string> responses) : responses_(std::move(responses))
{
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listenFd_ < 0) {
        throw std::runtime_error("scripted HTTP server: socket failed");
    }
    const int reuse = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listenFd_, 16) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(listenFd_);
        throw std::runtime_error("scripted HTTP server: cannot listen on 127.0.0.1");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
}

ScriptedHttpServer::~ScriptedHttpServer()
{
    stop_ = true;
    thread_.join();
    close(listenFd_);
}

// One connection at a time, in the order they are accepted, so that the
// n-th connection always gets the n-th response however the client's
// threads interleave. One the client opens meanwhile waits in the backlog
// for at most one answer, whose every step is bounded.
void ScriptedHttpServer::Serve()
{
    size_t next = 0;
    while (!stop_) {
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) {
            continue;
        }
        const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            continue;
        }
        if (next < responses_.size()) {
            Answer(fd, responses_[next++]);
        }
        close(fd);
    }
}

void ScriptedHttpServer::Answer(int fd, const std::string& response)
{
    ReadRequestHead(fd, stop_);
    SendWhole(fd, response, stop_);
    // An orderly end of the response: the client reads it to the end, then
    // sees the close. Whatever else it sent is dropped, so that closing
    // with it unread does not turn the close into a reset.
    shutdown(fd, SHUT_WR);
    char chunk[4096];
    while (recv(fd, chunk, sizeof chunk, 0) > 0) {
    }
}

} // namespace velqo_fuzz
