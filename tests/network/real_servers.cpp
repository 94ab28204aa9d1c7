#include "network/real_servers.h"

#include <arpa/inet.h>
#include <dirent.h>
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
bool FileContains(const std::string& path, const std::string& text)
{
    std::ifstream file(path);
    const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return content.find(text) != std::string::npos;
}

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
        prctl(PR_SET_PDEATHSIG, SIGKILL); // it goes with the thread that started it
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

bool ChildProcess::Asleep() const
{
    const std::string tasks = "/proc/" + std::to_string(m_pid) + "/task";
    DIR* directory = m_pid > 0 ? opendir(tasks.c_str()) : nullptr;
    if (directory == nullptr) {
        return false;
    }
    bool asleep = true;
    while (const dirent* task = readdir(directory)) {
        if (task->d_name[0] == '.') {
            continue;
        }
        // "TID (NAME) STATE ...": NAME may hold spaces and parentheses.
        std::ifstream stat(tasks + "/" + task->d_name + "/stat");
        const std::string line((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t name_end = line.rfind(')');
        asleep = asleep && name_end != std::string::npos && line.compare(name_end, 3, ") S") == 0;
    }
    closedir(directory);
    return asleep;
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

namespace {

const char* kIcecast = "/usr/bin/icecast2";
const char* kSourcePassword = "velqo-source";

// The status line of GET path, or "" when nothing answered.
std::string HttpStatusLine(int port, const std::string& path)
{
    const int client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    std::string line;
    if (client >= 0 && connect(client, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0) {
        const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
        char head[64] = {};
        if (send(client, request.data(), request.size(), MSG_NOSIGNAL) ==
                static_cast<ssize_t>(request.size()) &&
            recv(client, head, sizeof(head) - 1, 0) > 0) {
            line = head;
            line = line.substr(0, line.find('\r'));
        }
    }
    if (client >= 0) {
        close(client);
    }
    return line;
}

} // namespace

IcecastServer::IcecastServer(const std::string& fallbackFrom, const std::string& fallbackTo)
{
    const std::string& root = m_directory.Path();
    m_port = FreeLoopbackPort();
    if (root.empty() || m_port == 0) {
        m_port = 0;
        return;
    }
    // icecast2 refuses to run as root: it changes to nobody once it has read
    // this, and then writes its logs here.
    const bool root_user = geteuid() == 0;
    chmod(root.c_str(), 0755);
    mkdir((root + "/log").c_str(), 0777);
    chmod((root + "/log").c_str(), 0777);
    std::ofstream config(root + "/icecast.xml");
    config << "<icecast>\n<location>loopback</location><admin>test@localhost</admin>\n"
           << "<limits><clients>16</clients><sources>4</sources><burst-size>65535</burst-size></limits>\n"
           << "<authentication><source-password>" << kSourcePassword << "</source-password>"
           << "<admin-user>admin</admin-user><admin-password>" << kSourcePassword
           << "</admin-password></authentication>\n"
           << "<hostname>127.0.0.1</hostname>\n"
           << "<listen-socket><port>" << m_port
           << "</port><bind-address>127.0.0.1</bind-address></listen-socket>\n";
    if (!fallbackFrom.empty()) {
        config << "<mount><mount-name>" << fallbackFrom << "</mount-name><fallback-mount>" << fallbackTo
               << "</fallback-mount><fallback-override>1</fallback-override></mount>\n";
    }
    config << "<paths><basedir>" << root << "</basedir><logdir>" << root << "/log</logdir>"
           << "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></"
              "paths>\n"
           << "<logging><errorlog>error.log</errorlog><accesslog>access.log</accesslog><loglevel>3</"
              "loglevel></logging>\n"
           << "<security><chroot>0</chroot>"
           << (root_user ? "<changeowner><user>nobody</user><group>nogroup</group></changeowner>" : "")
           << "</security>\n</icecast>\n";
}

bool IcecastServer::Available()
{
    return access(kIcecast, X_OK) == 0;
}

bool IcecastServer::Start()
{
    const std::string& root = m_directory.Path();
    if (m_port == 0 || !m_process.Start({kIcecast, "-c", root + "/icecast.xml"}, root + "/icecast.out")) {
        return false;
    }
    // icecast2 2.4.4 crashes (its stats thread copies a null string) when a
    // connection reaches it before that thread has set up the server's
    // counters, which happens under load. The thread leaves no mark of its
    // own that can be relied on (it may log before the log file is open), so
    // nothing connects until the server has logged its start, which comes
    // after the thread was made, and every thread of it sleeps.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!FileContains(root + "/log/error.log", "server started") || !m_process.Asleep()) {
        if (m_process.Ended() || std::chrono::steady_clock::now() > deadline) {
            m_process.Kill();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return AcceptsOnceStarted(m_process, m_port);
}

bool IcecastServer::Feed(const std::string& mount, const std::string& file, const std::string& muxer,
                         const std::string& contentType)
{
    StopFeeding(mount);
    auto feed = std::make_unique<ChildProcess>();
    const std::string target =
        "icecast://source:" + std::string(kSourcePassword) + "@127.0.0.1:" + std::to_string(m_port) + mount;
    const std::string log = m_directory.Path() + "/feed" + std::to_string(m_feeds.size()) + ".log";
    if (!feed->Start(FfmpegCommand({{"-re", "-i", file, "-c", "copy", "-content_type", contentType, "-f",
                                     muxer, target}}),
                     log)) {
        return false;
    }
    m_feeds[mount] = std::move(feed);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (HttpStatusLine(m_port, mount).find(" 200") == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

void IcecastServer::StopFeeding(const std::string& mount)
{
    m_feeds.erase(mount);
}

std::string IcecastServer::Url(const std::string& mount) const
{
    return "http://127.0.0.1:" + std::to_string(m_port) + mount;
}

int IcecastServer::ListenerRequests(const std::string& mount) const
{
    std::ifstream log(m_directory.Path() + "/log/access.log");
    std::string line;
    int requests = 0;
    while (std::getline(log, line)) {
        // The player's, not the test's own look at whether the mount is live.
        requests +=
            line.find("\"GET " + mount + " ") != std::string::npos && line.find("Lavf") != std::string::npos;
    }
    return requests;
}

LiveHlsEncoder::LiveHlsEncoder(const std::string& directory, int seconds, int segmentSeconds,
                               int listedSegments)
    : m_playlist(directory + "/index.m3u8")
{
    const std::string hls = "hls_time=" + std::to_string(segmentSeconds);
    FfmpegArgs output;
    if (listedSegments == 0) {
        output = {"-f",
                  "hls",
                  "-hls_time",
                  std::to_string(segmentSeconds),
                  "-hls_list_size",
                  "0",
                  "-hls_segment_filename",
                  directory + "/seg%d.ts",
                  m_playlist};
    } else {
        // One encoding, muxed twice: the live playlist, and one that keeps
        // every segment for the reference.
        mkdir((directory + "/all").c_str(), 0700);
        output = {"-map", "0:a", "-f", "tee",
                  "[f=hls:" + hls + ":hls_list_size=" + std::to_string(listedSegments) +
                      ":hls_flags=delete_segments:hls_segment_filename=" + directory + "/seg%d.ts]" +
                      m_playlist + "|[f=hls:" + hls + ":hls_list_size=0:hls_segment_filename=" + directory +
                      "/all/seg%d.ts]" + directory + "/all/index.m3u8"};
    }
    // Without noise substitution: the decoder makes that noise from a
    // generator that has run since it was opened, so a player that joins the
    // stream late (or skips ahead in it) would hear other noise than a
    // decoding from the first segment, wherever the encoder used it.
    CommandWords words = FfmpegCommand(
        {{"-re"}, PositionSignalInput(seconds), {"-c:a", "aac", "-aac_pns", "0", "-b:a", "128k"}, output});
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
