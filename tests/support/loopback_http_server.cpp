#include "loopback_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "files.h"

namespace velqo_test {

namespace {

// Every wait is a poll this long, after which the stop flag is checked.
constexpr int kPollMs = 20;
// More connections than this at once are closed right after accept.
constexpr size_t kMaxConnections = 16;
// A request head larger than this ends the connection.
constexpr size_t kMaxHeadBytes = 64 * 1024;

using Behaviour = HttpServerMode::Behaviour;

// Tells Start whether the mode needs a file loaded up front. The three faulty behaviours count
// too, since they serve the file and break off afterwards.
bool SendsBody(Behaviour behaviour)
{
    return behaviour == Behaviour::ServeFile || behaviour == Behaviour::StallAfterBytes ||
           behaviour == Behaviour::ResetAfterBytes || behaviour == Behaviour::WrongContentLength;
}

std::string Lower(std::string text)
{
    // The parameter is unsigned char because tolower is undefined for negative values, which a
    // plain char above 127 may be.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Strips spaces and tabs only; a text of nothing else gives an empty string.
std::string Trim(const std::string& text)
{
    size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) {
        return "";
    }
    size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

// What the server uses of one request head. The strings stay empty and the flags false when the
// head lacks the part in question.
struct Request {
    std::string method;
    std::string path; // the request target without its query
    std::string version;
    bool hasRange = false;
    std::string range; // the value of the Range header
    bool wantsClose = false;
    bool wantsIcy = false; // "Icy-MetaData: 1"
};

// Splits the request line at its first and last space, then walks the header lines. "GET
// /a.mp3?x=1 HTTP/1.1" gives method "GET", path "/a.mp3" and version "HTTP/1.1". With fewer than
// two spaces, path and version stay empty.
Request ParseHead(const std::string& head)
{
    Request request;
    size_t lineEnd = head.find("\r\n");
    std::string requestLine = head.substr(0, lineEnd);
    size_t firstSpace = requestLine.find(' ');
    size_t lastSpace = requestLine.rfind(' ');
    request.method = requestLine.substr(0, firstSpace);
    if (lastSpace != std::string::npos && lastSpace != firstSpace) {
        request.version = requestLine.substr(lastSpace + 1);
        request.path = requestLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
        // When there is no '?', find gives npos and substr keeps the whole path.
        request.path = request.path.substr(0, request.path.find('?'));
    }
    bool keepAliveAsked = false;
    size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
        size_t end = head.find("\r\n", pos);
        // An empty line (end == pos) marks the end of the headers.
        if (end == std::string::npos || end == pos) {
            break;
        }
        std::string line = head.substr(pos, end - pos);
        pos = end + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        // Header names are case-insensitive in HTTP, so they are lowered before the comparisons.
        // If Range is repeated, the last one wins.
        std::string name = Lower(Trim(line.substr(0, colon)));
        std::string value = Trim(line.substr(colon + 1));
        if (name == "range") {
            request.hasRange = true;
            request.range = value;
        } else if (name == "connection") {
            std::string lowered = Lower(value);
            if (lowered.find("close") != std::string::npos) {
                request.wantsClose = true;
            }
            if (lowered.find("keep-alive") != std::string::npos) {
                keepAliveAsked = true;
            }
        } else if (name == "icy-metadata") {
            request.wantsIcy = value == "1";
        }
    }
    // HTTP/1.0 closes after the answer unless the client asks for keep-alive; for other versions
    // the connection stays open unless "close" is asked for.
    if (request.version == "HTTP/1.0" && !keepAliveAsked) {
        request.wantsClose = true;
    }
    return request;
}

// Parses "bytes=N-" or "bytes=N-M". Returns false when the value has another
// form, which is then treated as no range at all.
bool ParseRange(const std::string& value, uint64_t& first, bool& hasLast, uint64_t& last)
{
    std::string lowered = Lower(value);
    if (lowered.compare(0, 6, "bytes=") != 0) {
        return false;
    }
    std::string bounds = lowered.substr(6);
    size_t dash = bounds.find('-');
    // A dash in front, as in "bytes=-500", and lists such as "bytes=0-9,20-29" count as other
    // forms.
    if (dash == std::string::npos || dash == 0 || bounds.find(',') != std::string::npos) {
        return false;
    }
    std::string firstText = bounds.substr(0, dash);
    std::string lastText = bounds.substr(dash + 1);
    // True for an empty string as well, which is what lets the open form "bytes=100-" through: its
    // last text is empty and hasLast becomes false.
    auto allDigits = [](const std::string& s) {
        return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
    };
    if (!allDigits(firstText) || !allDigits(lastText)) {
        return false;
    }
    first = std::stoull(firstText);
    hasLast = !lastText.empty();
    last = hasLast ? std::stoull(lastText) : 0;
    // A backward range such as "bytes=9-3" is refused. The outputs have been written by then, so
    // they mean something only when the result is true.
    return !hasLast || last >= first;
}

// Sends everything, waiting in short polls while the socket is full.
// Returns false on error or when stop is set.
bool SendAll(int fd, const char* data, size_t length, const std::atomic<bool>& stop)
{
    while (length > 0) {
        if (stop) {
            return false;
        }
        // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it
        // SIGPIPE would by default end the whole test process.
        ssize_t sent = send(fd, data, length, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            length -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            pollfd p{fd, POLLOUT, 0};
            // The result is not needed: whether the socket became writable or the wait ran out,
            // the loop checks stop and tries send again.
            poll(&p, 1, kPollMs);
            continue;
        }
        return false;
    }
    return true;
}

// Reads until a full request head ("...\r\n\r\n") is in buffer, and moves it
// to head. Returns false when the peer closes, on error, on an oversized
// head, or when stop is set.
bool ReadHead(int fd, std::string& buffer, std::string& head, const std::atomic<bool>& stop)
{
    for (;;) {
        // The buffer is searched before the socket is read, because a client may send its next
        // request right behind the previous one, and those bytes are already here. Whatever
        // follows the head stays in buffer for the next call.
        size_t end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = buffer.substr(0, end + 4);
            buffer.erase(0, end + 4);
            return true;
        }
        if (buffer.size() > kMaxHeadBytes || stop) {
            return false;
        }
        pollfd p{fd, POLLIN, 0};
        // A timeout leads back to the top, where stop is checked again.
        if (poll(&p, 1, kPollMs) <= 0) {
            continue;
        }
        char chunk[4096];
        ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        if (got > 0) {
            buffer.append(chunk, static_cast<size_t>(got));
        } else if (got == 0) {
            return false;
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            // Reached for real errors only; a read that would block or was interrupted is tried
            // again.
            return false;
        }
    }
}

// Waits until the peer closes (reading and discarding whatever it sends) or
// stop is set.
void HoldUntilPeerCloses(int fd, const std::atomic<bool>& stop)
{
    while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) {
            continue;
        }
        char chunk[4096];
        ssize_t got = recv(fd, chunk, sizeof chunk, 0);
        // A return of 0 is the peer's end of stream. Errors other than "try again" end the wait as
        // well, since no more can come from that socket.
        if (got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            return;
        }
    }
}

// Waits, reading nothing, until the peer hangs up or stop is set.
void IdleUntilPeerHangsUp(int fd, const std::atomic<bool>& stop)
{
    while (!stop) {
        // POLLRDHUP reports the peer's close without a read, so the client's request stays unread
        // in the socket. POLLHUP and POLLERR need no asking for; poll reports them anyway.
        pollfd p{fd, POLLRDHUP, 0};
        if (poll(&p, 1, kPollMs) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0) {
            return;
        }
    }
}

// Sends FIN, then lets the peer read to the end and close its side, so the
// close is orderly even if the peer still had something in flight.
void CloseGracefully(int fd, const std::atomic<bool>& stop)
{
    // Only the sending side is shut, so the peer can read up to the end of the body while its own
    // bytes are still drained. On Linux, closing with unread input would send RST and could cost
    // the peer the tail of the answer.
    shutdown(fd, SHUT_WR);
    HoldUntilPeerCloses(fd, stop);
    close(fd);
}

// Closes with RST instead of FIN.
void CloseWithReset(int fd)
{
    linger option{};
    // Lingering switched on with a time of zero makes close drop unsent data and send RST.
    option.l_onoff = 1;
    option.l_linger = 0;
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    close(fd);
}

// Texts for the redirect statuses; a status not listed gets the plain "Redirect", so a mode may
// use any number.
const char* ReasonPhrase(int status)
{
    switch (status) {
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    default:
        return "Redirect";
    }
}

// Sends body bytes, as they are or as chunks of the chunked transfer coding
// (chunkBytes not 0), whose sizes cycle down from chunkBytes so that chunk
// and read boundaries fall everywhere. With icyMetaInt not 0, a metadata
// block follows every icyMetaInt bytes counted from icyCounted, which is
// updated.
// With bytesPerSecond not 0 the body goes out at that pace, in pieces of
// at most 4 KiB, counted from the first byte.
class BodySender {
  public:
    // One sender serves one response: pace, chunk sizes and metadata interval all start afresh
    // with it. The stop flag is held by reference and must outlive the sender; the socket is not
    // closed here.
    BodySender(int fd, size_t chunkBytes, int icyMetaInt, int icyBlocksPerTitle, uint64_t bytesPerSecond,
               const std::atomic<bool>& stop)
        : fd_(fd), chunkBytes_(chunkBytes), icyMetaInt_(icyMetaInt), icyBlocksPerTitle_(icyBlocksPerTitle),
          bytesPerSecond_(bytesPerSecond), stop_(stop), start_(std::chrono::steady_clock::now())
    {
    }

    // Cuts the data into pieces that end no later than the next metadata point and, when paced,
    // hold at most 4096 bytes. Counts carry over between calls, so a body handed over in parts
    // goes out as if it were sent in one call.
    bool Send(const char* data, size_t length)
    {
        while (length > 0) {
            size_t piece = length;
            if (icyMetaInt_ > 0) {
                // A metadata block goes out before the next byte of the
                // file, so that a body cut after a whole interval ends
                // where the client next reads a block's length.
                if (icyCounted_ == static_cast<size_t>(icyMetaInt_)) {
                    icyCounted_ = 0;
                    const std::string& block = IcyBlock(); // once: each call makes the next block
                    if (!SendCoded(block.data(), block.size())) {
                        return false;
                    }
                }
                // Keeps a piece from crossing the interval, so icyCounted_ lands exactly on
                // icyMetaInt_ and the equality test above cannot be skipped over. With an interval
                // of 8192 and 6000 bytes counted, the piece is at most 2192.
                piece = std::min(piece, static_cast<size_t>(icyMetaInt_) - icyCounted_);
            }
            if (bytesPerSecond_ > 0) {
                piece = std::min<size_t>(piece, 4096);
                if (!WaitForPace()) {
                    return false;
                }
            }
            if (!SendCoded(data, piece)) {
                return false;
            }
            data += piece;
            length -= piece;
            // Counts file bytes only; metadata and chunk framing do not slow the pace.
            paced_ += piece;
            icyCounted_ += piece;
        }
        return true;
    }

    // The closing zero-size chunk of the chunked coding.
    bool Finish() { return chunkBytes_ == 0 || SendAll(fd_, "0\r\n\r\n", 5, stop_); }

  private:
    // Waits, in polls that watch the stop flag, until the pace allows the
    // next byte.
    bool WaitForPace()
    {
        // The due time comes from the total sent since the start, not from the last piece, so late
        // wake-ups do not add up. At 16000 bytes per second, the piece after the first 4096 bytes
        // is due 256 ms after the start.
        const auto due = start_ + std::chrono::microseconds(paced_ * 1000000 / bytesPerSecond_);
        while (std::chrono::steady_clock::now() < due) {
            if (stop_) {
                return false;
            }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
            // The extra millisecond makes up for the cast rounding down; without it the last
            // fraction of a millisecond would be a busy loop of zero sleeps. The cap keeps the
            // stop flag checked every kPollMs or so.
            std::this_thread::sleep_for(
                std::min(left + std::chrono::milliseconds(1), std::chrono::milliseconds(kPollMs)));
        }
        return true;
    }

    // Sends file bytes and metadata blocks alike, since metadata is part of the body and is
    // chunked along with it.
    bool SendCoded(const char* data, size_t length)
    {
        if (chunkBytes_ == 0) {
            return SendAll(fd_, data, length, stop_);
        }
        while (length > 0) {
            // Seven sizes in turn: with chunkBytes_ 800 they are 800, 700, 600, 500, 400, 300,
            // 200, then 800 again. At most six eighths are taken off, so the size never drops to
            // 0, which would end the chunked body early. Below 8 the step is 0 and the size stays
            // the same.
            const size_t size = std::min(length, chunkBytes_ - (chunkIndex_++ % 7) * (chunkBytes_ / 8));
            char head[32];
            std::snprintf(head, sizeof head, "%zx\r\n", size);
            if (!SendAll(fd_, head, std::strlen(head), stop_) || !SendAll(fd_, data, size, stop_) ||
                !SendAll(fd_, "\r\n", 2, stop_)) {
                return false;
            }
            data += size;
            length -= size;
        }
        return true;
    }

    // Builds the next metadata block: a length byte counting units of 16 bytes, then the text
    // padded with zero bytes to that length. The reference points at icyBlock_ and holds the new
    // text after the next call.
    const std::string& IcyBlock()
    {
        // Counted before use, so numbering starts at 1. With three blocks per title, blocks 1 to 3
        // say part 1 and block 4 says part (4 - 1) / 3 + 1 = 2.
        ++icyBlocks_;
        std::string text = icyBlocksPerTitle_ > 0
                               ? "StreamTitle='Loopback radio, part " +
                                     std::to_string((icyBlocks_ - 1) / icyBlocksPerTitle_ + 1) + "';"
                               : "StreamTitle='Loopback radio, block " + std::to_string(icyBlocks_) + "';";
        // Rounds up to a multiple of 16. The text for block 1 has 38 characters, so it grows to 48
        // and the length byte is 3, making 49 bytes in all.
        text.resize((text.size() + 15) / 16 * 16, '\0');
        icyBlock_ = std::string(1, static_cast<char>(text.size() / 16)) + text;
        return icyBlock_;
    }

    int fd_;
    size_t chunkBytes_;
    int icyMetaInt_;
    int icyBlocksPerTitle_;
    uint64_t bytesPerSecond_;
    const std::atomic<bool>& stop_;
    std::chrono::steady_clock::time_point start_;
    // Body bytes sent so far, the basis of the pace.
    uint64_t paced_ = 0;
    // Chunks begun so far; its remainder by 7 picks the next size.
    size_t chunkIndex_ = 0;
    // File bytes since the last metadata block, or since the start of the response.
    size_t icyCounted_ = 0;
    int icyBlocks_ = 0;
    std::string icyBlock_;
};

} // namespace

HttpServerMode HttpServerMode::ServeFile(const std::string& file)
{
    HttpServerMode mode;
    mode.behaviour = Behaviour::ServeFile;
    mode.file = file;
    return mode;
}

// The meaning of afterBytes, here and in the next two modes, depends on faultCount: with 0 it
// counts from the start of each response's body, otherwise it is an offset in the file. FaultCut
// makes the distinction.
HttpServerMode HttpServerMode::StallAfterBytes(const std::string& file, uint64_t bytes)
{
    HttpServerMode mode = ServeFile(file);
    mode.behaviour = Behaviour::StallAfterBytes;
    mode.afterBytes = bytes;
    return mode;
}

HttpServerMode HttpServerMode::ResetAfterBytes(const std::string& file, uint64_t bytes)
{
    HttpServerMode mode = ServeFile(file);
    mode.behaviour = Behaviour::ResetAfterBytes;
    mode.afterBytes = bytes;
    return mode;
}

// The headers announce the full length while the body ends early with an orderly close, so the
// client sees fewer bytes than promised.
HttpServerMode HttpServerMode::WrongContentLength(const std::string& file, uint64_t bytesSent)
{
    HttpServerMode mode = ServeFile(file);
    mode.behaviour = Behaviour::WrongContentLength;
    mode.afterBytes = bytesSent;
    return mode;
}

HttpServerMode HttpServerMode::AcceptNeverAnswer()
{
    HttpServerMode mode;
    mode.behaviour = Behaviour::AcceptNeverAnswer;
    return mode;
}

// The port is bound and listening, but the accept loop leaves arriving connections in the kernel's
// queue.
HttpServerMode HttpServerMode::NeverAccept()
{
    HttpServerMode mode;
    mode.behaviour = Behaviour::NeverAccept;
    return mode;
}

HttpServerMode HttpServerMode::NotFound()
{
    HttpServerMode mode;
    mode.behaviour = Behaviour::NotFound;
    return mode;
}

// Takes a finished mode by value and returns it changed, so it can be wrapped around the other
// factories. With n = 2 the connections with index 0 and 1 are answered and later ones are held in
// silence.
HttpServerMode HttpServerMode::AnswerFirstConnections(HttpServerMode base, int n)
{
    base.answeredConnections = n;
    return base;
}

// Once a fault has been made, connections accepted afterwards get no answer; those already open
// are still served.
HttpServerMode HttpServerMode::NoAnswerAfterFault(HttpServerMode base)
{
    base.answerAfterFault = false;
    return base;
}

// No file is read at Start: each request names its own, which is loaded when the request arrives.
HttpServerMode HttpServerMode::ServeDirectory(const std::string& directory)
{
    HttpServerMode mode;
    mode.behaviour = Behaviour::ServeFile;
    mode.directory = directory;
    return mode;
}

// Throws what Start throws. The destructor does not run then, and need not: Start closes its
// socket on failure and launches the thread last.
LoopbackHttpServer::LoopbackHttpServer(const HttpServerMode& mode)
{
    Start(mode);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    Stop();
}

// The path is appended as it stands, so it should begin with '/'. The kernel picks a port at each
// Start, so a URL from before a restart may no longer fit.
std::string LoopbackHttpServer::Url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void LoopbackHttpServer::Start(const HttpServerMode& mode)
{
    // Stop comes before the lock because it takes the same mutex, which is not recursive. It also
    // ensures that no old thread is running while the members below are replaced.
    Stop();
    std::lock_guard<std::mutex> lock(startStopMutex_);

    std::string body;
    // Reading the file and opening the socket work on locals, so a failure throws before the new
    // mode is stored or a thread exists.
    if (SendsBody(mode.behaviour) && mode.directory.empty() && !ReadWholeFile(mode.file, body)) {
        throw std::runtime_error("LoopbackHttpServer: cannot read " + mode.file);
    }

    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        throw std::runtime_error(std::string("LoopbackHttpServer: socket: ") + std::strerror(errno));
    }
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0; // the kernel picks a free port
    int backlog = mode.behaviour == Behaviour::NeverAccept ? 1 : 16;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The message is taken before close, which may change errno.
        std::string error = std::strerror(errno);
        close(fd);
        throw std::runtime_error("LoopbackHttpServer: cannot listen on 127.0.0.1: " + error);
    }

    // From here to the thread start, everything the new threads will read is put in place; the
    // mode and body carry no lock of their own.
    mode_ = mode;
    body_ = std::move(body);
    listenFd_ = fd;
    port_ = ntohs(address.sin_port);
    stop_ = false;
    connectionsAccepted_ = 0;
    requestsServed_ = 0;
    lastRangeStart_ = -1;
    faultsTaken_ = 0;
    livePosition_ = 0;
    faultsMade_ = 0;
    lastFaultNs_ = 0;
    {
        std::lock_guard<std::mutex> hold(requestsMutex_);
        requests_.clear();
    }
    acceptThread_ = std::thread(&LoopbackHttpServer::AcceptLoop, this);
    running_ = true;
}

// Does nothing when the server is not running, so the destructor may call it after an explicit
// Stop. The request list and counters keep their values until the next Start.
void LoopbackHttpServer::Stop()
{
    std::lock_guard<std::mutex> lock(startStopMutex_);
    if (!running_) {
        return;
    }
    stop_ = true;
    acceptThread_.join(); // it joins the connection threads before it ends
    // Closed only after the join, since the accept thread polls this descriptor until it ends.
    close(listenFd_);
    listenFd_ = -1;
    running_ = false;
}

// Joins and drops connections whose threads are done, or, with all set, waits for the rest too.
// Only the accept thread calls this, so connections_ needs no lock.
void LoopbackHttpServer::ReapFinished(bool all)
{
    for (auto it = connections_.begin(); it != connections_.end();) {
        if (all || (*it)->finished) {
            (*it)->thread.join();
            it = connections_.erase(it);
        } else {
            ++it;
        }
    }
}

void LoopbackHttpServer::AcceptLoop()
{
    while (!stop_) {
        // Reaping on each round frees places under kMaxConnections before the next accept.
        ReapFinished(false);
        if (mode_.behaviour == Behaviour::NeverAccept) {
            // With no descriptors this poll is just a sleep.
            poll(nullptr, 0, kPollMs);
            continue;
        }
        pollfd p{listenFd_, POLLIN, 0};
        if (poll(&p, 1, kPollMs) <= 0) {
            continue;
        }
        int fd = accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        if (connections_.size() >= kMaxConnections) {
            close(fd);
            continue;
        }
        // Connections turned away above do not use up an index, so the limits on answered and
        // whole connections count only those kept.
        const int index = connectionsAccepted_++;
        auto connection = std::make_unique<Connection>();
        connection->fd = fd;
        connection->answered = (mode_.answeredConnections < 0 || index < mode_.answeredConnections) &&
                               (mode_.answerAfterFault || faultsMade_ == 0);
        connection->whole = index < mode_.wholeConnections;
        // The object lives on the heap behind the unique_ptr, so this pointer stays valid for the
        // thread when the container moves its elements.
        Connection* raw = connection.get();
        connection->thread = std::thread(&LoopbackHttpServer::ServeConnection, this, raw);
        connections_.push_back(std::move(connection));
    }
    // The stop flag is set by now, so the remaining connection threads leave their waits and can
    // be joined.
    ReapFinished(true);
}

// Returns a copy made under the lock, so a test can look through it while connections go on adding
// requests.
std::vector<HttpRequestRecord> LoopbackHttpServer::Requests() const
{
    std::lock_guard<std::mutex> hold(requestsMutex_);
    return requests_;
}

// Rebuilds the time from the nanosecond count that NoteFault stored. Before the first fault that
// count is 0, which gives the clock's epoch.
std::chrono::steady_clock::time_point LoopbackHttpServer::LastFaultTime() const
{
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(lastFaultNs_.load()));
}

void LoopbackHttpServer::NoteFault()
{
    // The time is stored before the counter goes up, so that whoever waits for the count finds the
    // time of a fault already there.
    lastFaultNs_ = std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                       .count();
    ++faultsMade_;
}

// Gives the number of body bytes to send before the fault, or -1 for a response that is to stay
// whole. start and length describe the part of the file this response carries; length is 0 when no
// body goes out.
int64_t LoopbackHttpServer::FaultCut(bool faultyPath, uint64_t start, uint64_t length)
{
    const Behaviour behaviour = mode_.behaviour;
    const bool breaks = behaviour == Behaviour::StallAfterBytes || behaviour == Behaviour::ResetAfterBytes ||
                        behaviour == Behaviour::WrongContentLength;
    if (!breaks || !faultyPath) {
        return -1;
    }
    // Breaking after every response: a body shorter than afterBytes is sent in full and then
    // broken, and a length of 0 gives a cut of 0, which is still a fault.
    if (mode_.faultCount == 0) {
        return static_cast<int64_t>(std::min(length, mode_.afterBytes));
    }
    // Only a tentative cut: the fault is taken when the bytes before it have
    // gone out (the client may close this response earlier).
    if (mode_.afterBytes < start || mode_.afterBytes >= start + length || faultsTaken_ >= mode_.faultCount) {
        return -1;
    }
    // With afterBytes 5000, a response starting at 4096 is cut after 904 bytes. One starting at
    // 6000 never contains the offset and stays whole.
    return static_cast<int64_t>(mode_.afterBytes - start);
}

// Owns the socket until it ends, and sets finished as its last act so that the accept thread's
// join does not wait long.
void LoopbackHttpServer::ServeConnection(Connection* connection)
{
    const int fd = connection->fd;
    const Behaviour behaviour = mode_.behaviour;

    if (behaviour == Behaviour::AcceptNeverAnswer || !connection->answered) {
        IdleUntilPeerHangsUp(fd, stop_);
        close(fd);
        connection->finished = true;
        return;
    }

    // Lives outside the loop because ReadHead may leave the beginning of the next request in it.
    std::string buffer;
    std::string head;
    bool closed = false;
    while (!closed && ReadHead(fd, buffer, head, stop_)) {
        Request request = ParseHead(head);
        const bool isHead = request.method == "HEAD";

        std::string status;
        std::string headers;
        std::string version = "HTTP/1.1";
        uint64_t partStart = 0;
        uint64_t partLength = 0;
        bool sendsBody = false;

        std::string loaded;
        const std::string* body = &body_;
        const HttpServerMode::Redirect* redirect = nullptr;
        // The search does not stop at a match, so the last of several redirects for one path
        // applies.
        for (const auto& candidate : mode_.redirects) {
            if (candidate.from == request.path) {
                redirect = &candidate;
            }
        }
        if (!mode_.directory.empty() && redirect == nullptr) {
            const std::string name = request.path.empty() ? "" : request.path.substr(1);
            // Names containing ".." are refused to keep requests inside the directory. These, the
            // bare "/" and files that cannot be read end up as a null body, which is answered with
            // 404.
            if (name.empty() || name.find("..") != std::string::npos ||
                !ReadWholeFile(mode_.directory + "/" + name, loaded)) {
                body = nullptr;
            } else {
                body = &loaded;
            }
        }
        const uint64_t size = body != nullptr ? body->size() : 0;
        const bool liveStream = mode_.live && body != nullptr;
        const bool icy = liveStream && mode_.icyMetaInt > 0 && (request.wantsIcy || mode_.icyUnasked);

        if (redirect != nullptr) {
            status = std::to_string(redirect->status) + " " + ReasonPhrase(redirect->status);
            headers = "Location: " + redirect->to + "\r\nContent-Length: 0\r\n";
        } else if (behaviour == Behaviour::NotFound || body == nullptr) {
            status = "404 Not Found";
            headers = "Content-Length: 0\r\n";
        } else if (request.method != "GET" && !isHead) {
            status = "405 Method Not Allowed";
            headers = "Allow: GET, HEAD\r\nContent-Length: 0\r\n";
        } else if (liveStream) {
            // A live stream has no known length: it carries no Content-Length, and under HTTP/1.0
            // the close marks its end.
            version = "HTTP/1.0";
            status = "200 OK";
            headers = "Content-Type: " + mode_.contentType + "\r\nicy-name: Loopback radio\r\n";
            if (icy) {
                headers += "icy-metaint: " + std::to_string(mode_.icyMetaInt) + "\r\n";
            }
            // A client that connects again joins where the shared position stands, not at the
            // start of the file. At the end of the file the part is empty.
            partStart = std::min<uint64_t>(livePosition_, size);
            partLength = size - partStart;
            sendsBody = true;
        } else {
            uint64_t first = 0;
            uint64_t last = 0;
            bool hasLast = false;
            bool ranged = mode_.honourRange && !mode_.lengthless && request.hasRange &&
                          ParseRange(request.range, first, hasLast, last);
            // An empty file makes any range unsatisfiable, so size - 1 below cannot wrap around.
            if (ranged && first >= size) {
                status = "416 Range Not Satisfiable";
                headers = "Content-Range: bytes */" + std::to_string(size) + "\r\nContent-Length: 0\r\n";
            } else if (ranged) {
                // A last byte past the end is clipped: of 1000 bytes, "bytes=900-5000" gives end
                // 999 and 100 bytes.
                uint64_t end = hasLast ? std::min(last, size - 1) : size - 1;
                partStart = first;
                partLength = end - first + 1;
                lastRangeStart_ = static_cast<int64_t>(first);
                status = "206 Partial Content";
                headers = "Content-Range: bytes " + std::to_string(first) + "-" + std::to_string(end) + "/" +
                          std::to_string(size) + "\r\n";
            } else {
                partLength = size;
                status = "200 OK";
            }
            // Leaves out 416, which has set its own Content-Length of 0.
            if (status[0] == '2') {
                sendsBody = true;
                headers += "Content-Type: " + mode_.contentType + "\r\n";
                if (mode_.lengthless) {
                    version = "HTTP/1.0";
                } else if (mode_.chunkBytes > 0) {
                    headers += "Transfer-Encoding: chunked\r\n";
                } else {
                    // Announces the whole part even when a fault will cut it, which is how the
                    // client can tell that bytes are missing.
                    headers += "Content-Length: " + std::to_string(partLength) + "\r\n";
                }
            }
            if (mode_.honourRange && !mode_.lengthless) {
                headers += "Accept-Ranges: bytes\r\n";
            }
        }
        size_t requestIndex = 0;
        {
            // Recorded before the answer is sent, so a client holding the response finds its
            // request in the list. The range is noted as asked for, even where the mode does not
            // honour it.
            std::lock_guard<std::mutex> hold(requestsMutex_);
            uint64_t first = 0;
            uint64_t last = 0;
            bool hasLast = false;
            const bool ranged = request.hasRange && ParseRange(request.range, first, hasLast, last);
            // An index rather than a reference, because other connections may append and move the
            // elements. It stays valid, since the list is cleared only in Start, after the threads
            // have been joined.
            requestIndex = requests_.size();
            requests_.push_back({request.path,
                                 ranged ? static_cast<int64_t>(first) : -1,
                                 std::chrono::steady_clock::now(),
                                 {},
                                 request.wantsIcy});
        }

        // The fault, on the faulty path. Breaking after every response, it
        // also follows answers without a body (HEAD, 405, 416); breaking
        // once, it needs a body that reaches the offset.
        const bool faultyPath = redirect == nullptr && body != nullptr &&
                                (mode_.faultPath.empty() || mode_.faultPath == request.path);
        const int64_t cut =
            FaultCut(faultyPath && !connection->whole, partStart, sendsBody && !isHead ? partLength : 0);
        bool faulted = cut >= 0;

        // Only a complete, well-formed answer says it will close; the broken
        // modes leave the client to find out.
        const bool endsWithClose = liveStream || (mode_.lengthless && sendsBody);
        const bool sayClose = request.wantsClose && !faulted && !endsWithClose;
        if (sayClose) {
            headers += "Connection: close\r\n";
        }
        // A custom status line replaces the version as well as the status; headers and body stay
        // as chosen above.
        const std::string statusLine = mode_.statusLine.empty() ? version + " " + status : mode_.statusLine;
        std::string response = statusLine + "\r\n" + headers + "\r\n";
        ++requestsServed_;
        if (!SendAll(fd, response.data(), response.size(), stop_)) {
            break;
        }

        // Without a fault the whole part goes out; HEAD gets the headers of a GET but no bytes.
        const uint64_t toSend = isHead || !sendsBody ? 0 : faulted ? static_cast<uint64_t>(cut) : partLength;
        BodySender sender(fd, liveStream || mode_.lengthless ? 0 : mode_.chunkBytes,
                          icy ? mode_.icyMetaInt : 0, mode_.icyBlocksPerTitle, mode_.bytesPerSecond, stop_);
        // Sends [from, from + count) of the part; a live stream in pieces, so
        // that the shared position follows what left.
        auto sendPart = [&](uint64_t from, uint64_t count) {
            if (!liveStream) {
                return count == 0 || sender.Send(body->data() + partStart + from, static_cast<size_t>(count));
            }
            // livePosition_ moves on after each piece of up to 4096 bytes, so a client that joins
            // after a break continues close to where this one stopped.
            for (uint64_t sent = 0; sent < count;) {
                const uint64_t piece = std::min<uint64_t>(count - sent, 4096);
                if (!sender.Send(body->data() + partStart + from + sent, static_cast<size_t>(piece))) {
                    return false;
                }
                sent += piece;
                livePosition_ = partStart + from + sent;
            }
            return true;
        };
        if (!sendPart(0, toSend)) {
            break;
        }
        // fetch_add hands each response its own turn. With faultCount 1 and two responses reaching
        // the offset together, one gets 0 and breaks; the other gets 1 and sends the rest through
        // the same sender, keeping its pace and chunk sequence.
        if (faulted && mode_.faultCount > 0 && faultsTaken_.fetch_add(1) >= mode_.faultCount) {
            // Other responses have taken the faults: this one is whole.
            faulted = false;
            if (!sendPart(toSend, partLength - toSend)) {
                break;
            }
        }
        // A broken chunked body goes without its closing chunk, so the client can tell it from a
        // complete one.
        if (!faulted && !isHead && sendsBody && !sender.Finish()) {
            break;
        }

        if (faulted) {
            // Noted before the stall or close, which may last until the peer goes away.
            NoteFault();
            switch (behaviour) {
            case Behaviour::StallAfterBytes:
                HoldUntilPeerCloses(fd, stop_);
                close(fd);
                break;
            case Behaviour::ResetAfterBytes:
                CloseWithReset(fd);
                break;
            default: // WrongContentLength
                CloseGracefully(fd, stop_);
                break;
            }
            closed = true;
        } else if (request.wantsClose || endsWithClose) {
            {
                std::lock_guard<std::mutex> hold(requestsMutex_);
                // Stamped before the close begins, because CloseGracefully returns only once the
                // peer has closed too or the server stops.
                requests_[requestIndex].closed = std::chrono::steady_clock::now();
            }
            CloseGracefully(fd, stop_);
            closed = true;
        }
    }
    // Reached with the socket still open when the client has gone, a send has failed or the server
    // is stopping; the other ways out have closed it already, and its number may by now belong to
    // another socket.
    if (!closed) {
        close(fd);
    }
    connection->finished = true;
}

} // namespace velqo_test
