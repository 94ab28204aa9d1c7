#include "network/real_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "media.h"
#include "scratch.h"

namespace velqo_test {
namespace {

sockaddr_in LoopbackAddress(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// A port nothing listens on now, below the range the kernel takes the
// ports of outgoing connections from (32768 and up), so that no connection
// made meanwhile (by any process) can take it before the server binds it;
// each process tries its own sequence of them, from its PID.
int FreeLoopbackPort()
{
    constexpr int kFirstPort = 10000;
    constexpr int kPorts = 22000;
    static int serial = 0;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const int port =
            kFirstPort + static_cast<int>((static_cast<long>(getpid()) * 37 + ++serial * 7919) % kPorts);
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const sockaddr_in address = LoopbackAddress(port);
        const bool free =
            probe >= 0 && bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        if (probe >= 0) {
            close(probe);
        }
        if (free) {
            return port;
        }
    }
    return 0;
}

bool Accepts(int port)
{
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = LoopbackAddress(port);
    const bool connected =
        client >= 0 && connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    if (client >= 0) {
        close(client);
    }
    return connected;
}

const char* kNginx = "/usr/sbin/nginx";

// Waits until a server just started accepts on port; kills it when it ends
// or does not accept within 10 s.
bool AcceptsOnceStarted(ChildProcess& server, int port)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!Accepts(port)) {
        if (server.Ended() || std::chrono::steady_clock::now() > deadline) {
            server.Kill();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

} // namespace

bool NginxServer::Available()
{
    return access(kNginx, X_OK) == 0;
}

NginxServer::NginxServer(const std::string& directory, int rateBytes, int unlimitedBytes)
    : m_directory(directory)
{
    static int serial = 0;
    m_root = ScratchPath("nginx-" + std::to_string(++serial));
    m_port = FreeLoopbackPort();
    if (m_root.empty() || m_port == 0 || mkdir(m_root.c_str(), 0700) != 0) {
        m_port = 0;
        return;
    }
    // The probe's connection above is not logged: it never reaches nginx.
    std::ofstream config(m_root + "/nginx.conf");
    config << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
           << "error_log " << m_root << "/error.log;\npid " << m_root << "/nginx.pid;\n"
           << "events { worker_connections 64; }\n"
           << "http {\n"
           << "  log_format requests '$msec $status $request';\n"
           << "  access_log " << m_root << "/access.log requests;\n";
    for (const char* kind : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
        config << "  " << kind << "_temp_path " << m_root << "/" << kind << ";\n";
    }
    config << "  types { audio/mpeg mp3; audio/flac flac; audio/wav wav; audio/ogg ogg; audio/mp4 m4a; }\n"
           << "  server {\n    listen 127.0.0.1:" << m_port << ";\n    root " << m_directory << ";\n"
           << "    limit_rate " << rateBytes << ";\n    limit_rate_after " << unlimitedBytes << ";\n  }\n}\n";
}

NginxServer::~NginxServer()
{
    Kill();
}

bool ChildProcess::Start(const std::vector<std::string>& words, const std::string& log)
{
    if (m_pid > 0 || words.empty()) {
        return false;
    }
    // Everything the child needs is prepared before the fork.
    std::vector<std::string> copies = words;
    std::vector<char*> argv;
    for (auto& word : copies) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (out < 0) {
        return false;
    }
    m_pid = fork();
    if (m_pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL); // it goes with the test process
        dup2(out, 1);
        dup2(out, 2);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    close(out);
    return m_pid > 0;
}

void ChildProcess::Kill()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
}

bool ChildProcess::Ended()
{
    if (m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == m_pid) {
        m_pid = -1;
        return true;
    }
    return m_pid <= 0;
}

bool NginxServer::Start()
{
    if (m_port == 0 || m_process.Running()) {
        return m_process.Running();
    }
    const std::string log = m_root + "/run-" + std::to_string(++m_runs) + ".log";
    if (!m_process.Start({kNginx, "-p", m_root, "-c", m_root + "/nginx.conf", "-e", m_root + "/error.log"},
                         log)) {
        return false;
    }
    return AcceptsOnceStarted(m_process, m_port);
}

void NginxServer::Kill()
{
    m_process.Kill();
}

std::string NginxServer::Url(const std::string& file) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + "/" + file;
}

std::vector<double> NginxServer::RequestTimes() const
{
    std::vector<double> times;
    std::ifstream log(m_root + "/access.log");
    std::string line;
    while (std::getline(log, line)) {
        std::istringstream words(line);
        double time = 0;
        if (words >> time) {
            times.push_back(time);
        }
    }
    return times;
}

LiveHlsEncoder::LiveHlsEncoder(const std::string& directory, int seconds, int segmentSeconds)
    : m_playlist(directory + "/index.m3u8")
{
    CommandWords words = FfmpegCommand(
        {{"-re"},
         PositionSignalInput(seconds),
         {"-c:a", "aac", "-b:a", "128k", "-f", "hls", "-hls_time", std::to_string(segmentSeconds),
          "-hls_list_size", "0", "-hls_segment_filename", directory + "/seg%d.ts", m_playlist}});
    m_process.Start(words, directory + "/encoder.log");
}

int LiveHlsEncoder::ListedSegments() const
{
    std::ifstream playlist(m_playlist);
    std::string line;
    int segments = 0;
    while (std::getline(playlist, line)) {
        segments += line.rfind("#EXTINF:", 0) == 0 ? 1 : 0;
    }
    return segments;
}

int MostRequestsInOneSecond(const std::vector<double>& times)
{
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    int most = 0;
    size_t first = 0;
    for (size_t last = 0; last < sorted.size(); ++last) {
        while (sorted[last] - sorted[first] >= 1.0) {
            ++first;
        }
        most = std::max(most, static_cast<int>(last - first + 1));
    }
    return most;
}

} // namespace velqo_test
