// loopback_http_server.h - a small real HTTP/1.1 server on 127.0.0.1 for
// tests that open network sources through FFmpeg. It listens on a free port
// chosen by the kernel, runs on its own thread, and behaves in one of a few
// well-defined ways, good or broken, chosen when it starts.
#ifndef VELQO_TEST_SUPPORT_LOOPBACK_HTTP_SERVER_H
#define VELQO_TEST_SUPPORT_LOOPBACK_HTTP_SERVER_H

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace velqo_test {

// How the server answers. Every path is treated alike. GET and HEAD are
// answered; other methods get 405.
struct HttpServerMode {
    enum class Behaviour {
        // 200 with the whole file and its Content-Length, or, for
        // "Range: bytes=N-" / "bytes=N-M", 206 with that part and a
        // Content-Range; 416 for a range starting past the end. Keeps the
        // connection for further requests unless the client asks to close.
        ServeFile,
        // Headers as for ServeFile, then the first afterBytes bytes of the
        // body, then nothing more: the connection stays open, silent, until
        // the client closes it or the server stops.
        StallAfterBytes,
        // Headers as for ServeFile, the first afterBytes bytes of the body,
        // then an abortive close (RST, through SO_LINGER with time 0).
        ResetAfterBytes,
        // Headers as for ServeFile, advertising the full length, but only the
        // first afterBytes bytes of the body (afterBytes should be below the
        // length), then an orderly close (FIN). No "Connection: close" is
        // sent, so the client sees a body that ends too early.
        WrongContentLength,
        // Accepts connections but never reads from them nor writes to them;
        // they stay open until the client closes them or the server stops.
        AcceptNeverAnswer,
        // Listens (with a small backlog) but never accepts: connects may
        // complete in the kernel, and then nothing happens.
        NeverAccept,
        // 404 to every request.
        NotFound,
    };

    Behaviour behaviour = Behaviour::ServeFile;
    std::string file;         // the body, for the modes that send one
    uint64_t afterBytes = 0;  // body bytes sent before stalling, resetting or closing
    bool honourRange = true;  // false: ignore Range, always 200, no Accept-Ranges,
                              // so the client finds the source unseekable
    std::string contentType = "application/octet-stream";

    static HttpServerMode ServeFile(const std::string& file);
    static HttpServerMode StallAfterBytes(const std::string& file, uint64_t bytes);
    static HttpServerMode ResetAfterBytes(const std::string& file, uint64_t bytes);
    static HttpServerMode WrongContentLength(const std::string& file, uint64_t bytesSent);
    static HttpServerMode AcceptNeverAnswer();
    static HttpServerMode NeverAccept();
    static HttpServerMode NotFound();
};

class LoopbackHttpServer {
public:
    // Not started yet: call Start.
    LoopbackHttpServer() = default;
    // Starts at once; throws std::runtime_error as Start does.
    explicit LoopbackHttpServer(const HttpServerMode& mode);
    // Stops and joins every thread of the server.
    ~LoopbackHttpServer();

    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    // Reads the file (for modes with a body), binds 127.0.0.1 port 0,
    // listens and starts the server thread. A running server is stopped
    // first. Throws std::runtime_error when the file cannot be read or the
    // socket cannot be set up.
    void Start(const HttpServerMode& mode);

    // Closes the listening socket and every connection and joins all
    // threads. Never blocks for long: every wait inside the server is a poll
    // of at most 20 ms that then checks the stop flag. Safe to call twice,
    // and from any thread but the server's own.
    void Stop();

    bool Running() const { return running_; }
    // The port bound, or 0 before Start.
    int Port() const { return port_; }
    // "http://127.0.0.1:PORT" + path.
    std::string Url(const std::string& path = "/file") const;

    // Connections taken by accept (never counts for NeverAccept).
    int ConnectionsAccepted() const { return connectionsAccepted_; }
    // Requests whose headers were read in full and answered (any status).
    int RequestsServed() const { return requestsServed_; }
    // The start offset of the latest Range request honoured, or -1.
    int64_t LastRangeStart() const { return lastRangeStart_; }

private:
    struct Connection {
        int fd = -1;
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void AcceptLoop();
    void ServeConnection(Connection* connection);
    void ReapFinished(bool all);

    HttpServerMode mode_;
    std::string body_;
    int listenFd_ = -1;
    int port_ = 0;
    std::thread acceptThread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<int> connectionsAccepted_{0};
    std::atomic<int> requestsServed_{0};
    std::atomic<int64_t> lastRangeStart_{-1};
    std::mutex startStopMutex_;
    // Owned by the accept thread while it runs.
    std::list<std::unique_ptr<Connection>> connections_;
};

}  // namespace velqo_test

#endif  // VELQO_TEST_SUPPORT_LOOPBACK_HTTP_SERVER_H
