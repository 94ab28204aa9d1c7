// real_servers.h - real servers for the network tests, each a process of
// the test's own, stopped by its PID.
//   NginxServer     Debian's nginx on 127.0.0.1 with a configuration of the
//                   test's own in a scratch directory: one process (no
//                   master, no workers), so that killing it is an outage of
//                   the whole server, and starting it again on the same port
//                   is the server coming back. Every request is logged with
//                   its time, so that a test can count how often the player
//                   asked.
//   IcecastServer   Debian's icecast2 on 127.0.0.1, its mounts fed by the
//                   ffmpeg command, which copies a file's frames in real
//                   time, until it is killed.
//   LiveHlsEncoder  the ffmpeg command writing a live HLS playlist (no end
//                   list) in real time, until it is killed.
#pragma once

#include <sys/types.h>

#include "scratch.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velqo_test {

// A program run in the background, its output in a log file; killed by its
// PID (SIGKILL) at the latest when the object goes, or with the test process.
// The kernel kills it as well when the thread that started it ends: start
// it from the test's own thread.
class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess() { Kill(); }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const std::vector<std::string>& words, const std::string& log);
    void Kill();
    bool Running() const { return m_pid > 0; }
    // It has ended by itself (and is reaped).
    bool Ended();
    // Every thread of it sleeps now: none is running or waiting to run.
    bool Asleep() const;

  private:
    pid_t m_pid = -1;
};

class NginxServer {
  public:
    // By default each response's first bytes come at once, so that an
    // open's probing does not wait for the rate limit.
    static constexpr int kUnlimitedBytes = 32 * 1024;

    // Serves the files of directory, each response after its first
    // unlimitedBytes at most rateBytes per second (0: as fast as it goes).
    // The port is chosen once and kept over restarts.
    NginxServer(const std::string& directory, int rateBytes, int unlimitedBytes = kUnlimitedBytes);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Starts the server and waits until it accepts; false when it cannot.
    bool Start();
    // Kills it by its PID, mid-transfer: its connections reset.
    void Kill();
    bool Running() const { return m_process.Running(); }

    std::string Url(const std::string& file) const;
    // The times (seconds, nginx's clock) of the requests logged so far, by
    // every run of the server.
    std::vector<double> RequestTimes() const;

    static bool Available();

  private:
    std::string m_root;
    std::string m_directory;
    int m_port = 0;
    int m_runs = 0;
    ChildProcess m_process;
};

class IcecastServer {
  public:
    // Listeners of fallbackFrom (when not empty) move to fallbackTo when its
    // source goes.
    explicit IcecastServer(const std::string& fallbackFrom = "", const std::string& fallbackTo = "");
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    static bool Available();
    // Starts the server and waits until it accepts.
    bool Start();
    // Feeds mount (such as "/radio.mp3") from file in real time, in the
    // given ffmpeg muxer, and waits until the mount is live.
    bool Feed(const std::string& mount, const std::string& file, const std::string& muxer,
              const std::string& contentType);
    // Kills the mount's source client: icecast drops the mount's listeners,
    // or moves them to the fallback.
    void StopFeeding(const std::string& mount);
    std::string Url(const std::string& mount) const;
    // The player's (FFmpeg's) requests of the mount, once their connections
    // have ended.
    int ListenerRequests(const std::string& mount) const;

  private:
    ScratchDirectory m_directory{"icecast"};
    int m_port = 0;
    ChildProcess m_process;
    std::map<std::string, std::unique_ptr<ChildProcess>> m_feeds;
};

class LiveHlsEncoder {
  public:
    // Starts writing directory/index.m3u8 and its MPEG-TS segments of
    // segmentSeconds each (AAC), from a signal of the given length, in real
    // time. Every segment stays listed; or, with listedSegments above 0, the
    // playlist lists that many of the newest and the older ones are deleted,
    // and directory/all/index.m3u8 lists the same segments, each kept.
    LiveHlsEncoder(const std::string& directory, int seconds, int segmentSeconds, int listedSegments = 0);
    bool Running() const { return m_process.Running(); }
    // The segments the playlist lists now.
    int ListedSegments() const;
    void Kill() { m_process.Kill(); }

  private:
    std::string m_playlist;
    ChildProcess m_process;
};

// The most requests within any one second.
int MostRequestsInOneSecond(const std::vector<double>& times);

} // namespace velqo_test
