// loopback_http_server.h - a small real HTTP/1.1 server on 127.0.0.1 for
// tests that open network sources through FFmpeg. It listens on a free port
// chosen by the kernel, runs on its own thread, and behaves in one of a few
// well-defined ways, good or broken, chosen when it starts.
#ifndef VELQO_TEST_SUPPORT_LOOPBACK_HTTP_SERVER_H
#define VELQO_TEST_SUPPORT_LOOPBACK_HTTP_SERVER_H

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velqo_test {

// How the server answers. Every path is treated alike unless directory,
// faultPath or redirects say otherwise. GET and HEAD are answered; other
// methods get 405.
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
    std::string file;        // the body, for the modes that send one
    uint64_t afterBytes = 0; // body bytes sent before stalling, resetting or closing
    bool honourRange = true; // false: ignore Range, always 200, no Accept-Ranges,
                             // so the client finds the source unseekable
    std::string contentType = "application/octet-stream";
    // How many connections, counted in the order they are accepted, get the
    // behaviour above; every later one is accepted and never answered, as
    // in AcceptNeverAnswer (a server that stops answering new requests).
    // -1: every connection is answered.
    int answeredConnections = -1;
    // The first this many connections are served whole; the fault of
    // StallAfterBytes, ResetAfterBytes and WrongContentLength meets only the
    // later ones (an open that goes well, then a transfer that breaks).
    int wholeConnections = 0;
    // False: as from the first fault (stall, reset, early close), no
    // connection accepted is ever answered.
    bool answerAfterFault = true;

    // The fault of StallAfterBytes, ResetAfterBytes and WrongContentLength
    // comes this many times instead of on every response (0): afterBytes is
    // then an offset into the body, the first faultCount responses whose part
    // reaches past it break there (a response that starts there breaks right
    // after its headers), and every other response is whole. (With 0 each
    // response breaks after afterBytes of its own part.)
    int faultCount = 0;
    // Serves several files: a request for /NAME (query ignored) is answered
    // from directory/NAME, 404 when there is no such file (names holding
    // ".." included); file is not used then.
    std::string directory;
    // When not empty, only requests for this path meet the fault; every
    // other path is served whole, as by ServeFile.
    std::string faultPath;
    // A request for the path `from` is answered with `status` (301, 302,
    // 307, ...) and "Location: to", which may be a path or a whole URL
    // (another server's, for another port). Checked before anything else.
    struct Redirect {
        std::string from;
        int status;
        std::string to;
    };
    std::vector<Redirect> redirects;
    // Not 0: bodies go out with "Transfer-Encoding: chunked" in chunks of at
    // most this many bytes (sizes cycle down from it, so chunks differ), no
    // Content-Length, and the closing zero-size chunk.
    size_t chunkBytes = 0;
    // A live stream, as internet radio serves it: "HTTP/1.0 200 OK", no
    // Content-Length, no Accept-Ranges, Range ignored. The server keeps one
    // position in the file for all connections: each one goes on where the
    // previous one stopped sending (what was in flight then is lost), and
    // the stream ends, for good, with an orderly close at the end of the
    // file; later connections get the headers and that close at once.
    // Faults count in bytes of the file as for the other modes.
    bool live = false;
    // With live and not 0: a client that sends "Icy-MetaData: 1" is told
    // "icy-metaint: N" and gets a metadata block (a length byte, then
    // "StreamTitle='...';" padded with zeros to a multiple of 16) after
    // every N bytes of the file.
    int icyMetaInt = 0;
    // With icyMetaInt: the blocks are sent (and announced) even to a client
    // that did not ask for them.
    bool icyUnasked = false;
    // With icyMetaInt and not 0: the title stays the same for this many
    // blocks of a connection, "Loopback radio, part K" for the K-th run of
    // them, as a station repeats its title until the song changes (0: a new
    // title, "Loopback radio, block N", in every block).
    int icyBlocksPerTitle = 0;
    // A body made on the fly, as a generated file or a show that ends:
    // "HTTP/1.0 200 OK", no Content-Length, no Accept-Ranges, Range ignored;
    // every connection gets the whole file from its start, then an orderly
    // close. Faults count in bytes of the file as for the other modes.
    bool lengthless = false;
    // Not empty: every response starts with this line instead of an HTTP
    // status line (a server that does not speak HTTP); the rest is as the
    // mode says.
    std::string statusLine;
    // Not 0: every body goes out at this pace (bytes of the body per
    // second, from its first byte), as a slow link or a live source would
    // send it; faults then come at a known time after a response begins.
    uint64_t bytesPerSecond = 0;

    static HttpServerMode ServeFile(const std::string& file);
    static HttpServerMode StallAfterBytes(const std::string& file, uint64_t bytes);
    static HttpServerMode ResetAfterBytes(const std::string& file, uint64_t bytes);
    static HttpServerMode WrongContentLength(const std::string& file, uint64_t bytesSent);
    static HttpServerMode AcceptNeverAnswer();
    static HttpServerMode NeverAccept();
    static HttpServerMode NotFound();
    // base for the first n connections (ServeFile, StallAfterBytes,
    // ResetAfterBytes, ...), then no answer to any further connection.
    static HttpServerMode AnswerFirstConnections(HttpServerMode base, int n);
    // base, and no answer to any connection made after its first fault.
    static HttpServerMode NoAnswerAfterFault(HttpServerMode base);
    // Every file of a directory by name (see directory).
    static HttpServerMode ServeDirectory(const std::string& directory);
};

// One request the server read in full.
struct HttpRequestRecord {
    std::string path;                         // without the query
    int64_t rangeStart = -1;                  // the first byte asked for by Range, or -1
    std::chrono::steady_clock::time_point at; // when its head had been read
    // When the server began to close the connection after the whole answer
    // (a stream that ends with the close); the clock's epoch otherwise.
    std::chrono::steady_clock::time_point closed;
    bool askedIcy = false; // "Icy-MetaData: 1" was among its headers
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
    // Every request read in full, in order.
    std::vector<HttpRequestRecord> Requests() const;
    // How many stalls, resets and early closes the server has made, and
    // when it made the latest (the clock's epoch before the first).
    int FaultsMade() const { return faultsMade_; }
    std::chrono::steady_clock::time_point LastFaultTime() const;

  private:
    struct Connection {
        int fd = -1;
        bool answered = true; // false: past answeredConnections, or after the fault
        bool whole = false;   // true: among the first wholeConnections
        std::thread thread;
        std::atomic<bool> finished{false};
    };

    void AcceptLoop();
    void ServeConnection(Connection* connection);
    void ReapFinished(bool all);
    // The fault's cut for a response sending [start, start + length) of a
    // body: how many of those bytes go out before the fault, or -1 when
    // this response does not break.
    int64_t FaultCut(bool faultyPath, uint64_t start, uint64_t length);
    void NoteFault();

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
    std::atomic<int> faultsTaken_{0};       // faultCount: the faults that have come
    std::atomic<uint64_t> livePosition_{0}; // live: where the next byte comes from
    std::atomic<int> faultsMade_{0};
    std::atomic<int64_t> lastFaultNs_{0}; // steady clock, since its epoch
    mutable std::mutex requestsMutex_;
    std::vector<HttpRequestRecord> requests_;
    std::mutex startStopMutex_;
    // Owned by the accept thread while it runs.
    std::list<std::unique_ptr<Connection>> connections_;
};

} // namespace velqo_test

#endif // VELQO_TEST_SUPPORT_LOOPBACK_HTTP_SERVER_H
