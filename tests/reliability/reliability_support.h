// Helpers of the reliability tests: short sources made at test time, what
// the process holds (resident memory, descriptors, threads), whether a
// sanitizer is compiled in, and a bound on calls that must not hang.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "loopback_http_server.h"
#include "scratch.h"
#include "velqo_player.h"

namespace velqo_test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// An integer from the environment, or fallback when unset or not a number.
inline long EnvInt(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != nullptr && *end == '\0' ? value : fallback;
}

// A fresh directory of its own under the test temp dir.
inline std::string MakeTempDir(const std::string& tag)
{
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/velqo-" + tag + "-XXXXXX";
    if (mkdtemp(&pattern[0]) == nullptr) {
        return std::string();
    }
    return pattern;
}

inline void RemoveTree(const std::string& dir)
{
    if (!dir.empty() && dir.find("/velqo-") != std::string::npos) {
        std::system(("rm -rf " + ShellQuote(dir)).c_str());
    }
}

// Runs the ffmpeg command: ffmpeg -nostdin -loglevel error -y ARGS OUTPUT.
// ARGS is inserted as given (shell words); OUTPUT is quoted. True on success.
inline bool Ffmpeg(const std::string& args, const std::string& output)
{
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " " + ShellQuote(output) + " </dev/null";
    return std::system(command.c_str()) == 0;
}

// A 440/660 Hz stereo tone of the given length, sample rate and codec, e.g.
// ToneArgs(0.15, 48000) + " -c:a libmp3lame".
inline std::string ToneArgs(double seconds, int rate)
{
    char text[160];
    std::snprintf(text, sizeof text,
                  "-f lavfi -i 'aevalsrc=0.5*sin(2*PI*440*t)|0.5*sin(2*PI*660*t):s=%d:d=%g'", rate, seconds);
    return text;
}

// Resident set size in bytes (second field of /proc/self/statm).
inline long ResidentBytes()
{
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// Entries of a /proc directory, without "." and "..".
inline int CountEntries(const char* path)
{
    int count = 0;
    if (DIR* dir = opendir(path)) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                ++count;
            }
        }
        closedir(dir);
    }
    return count;
}

// Open descriptors of the process (the directory stream itself counts as
// one while it is read, every time alike).
inline int OpenFdCount()
{
    return CountEntries("/proc/self/fd");
}
// Threads of the process.
inline int ThreadCount()
{
    return CountEntries("/proc/self/task");
}

// Threads of the process other than SDL's own (named "SDL..."): SDL's audio
// subsystem, with its timer and device-list threads, stays running when the
// library is unloaded while SDL stays loaded.
inline int ThreadCountBesidesSdl()
{
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(tasks)) {
            if (entry->d_name[0] == '.') {
                continue;
            }
            char name[64] = {};
            const std::string path = std::string("/proc/self/task/") + entry->d_name + "/comm";
            if (FILE* comm = std::fopen(path.c_str(), "r")) {
                if (std::fgets(name, sizeof name, comm) == nullptr) {
                    name[0] = '\0';
                }
                std::fclose(comm);
            }
            count += std::string(name).rfind("SDL", 0) == 0 ? 0 : 1;
        }
        closedir(tasks);
    }
    return count;
}

// Runs work on a thread of its own and waits for it at most limit. When it
// has not returned by then the process cannot go on (a thread is stuck
// inside the library): the message is printed and the process aborts, which
// fails the test instead of letting it hang until the CTest time-out.
inline void MustReturnWithin(std::chrono::seconds limit, const std::string& what, std::function<void()> work)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread runner([shared, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> hold(shared->mutex);
        shared->finished = true;
        shared->done.notify_all();
    });
    std::unique_lock<std::mutex> hold(shared->mutex);
    if (!shared->done.wait_for(hold, limit, [&] { return shared->finished; })) {
        std::fprintf(stderr, "\nHANG: %s did not return within %lld s; aborting\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
    hold.unlock();
    runner.join();
}

// How many connections opening file over HTTP takes (probing may seek, and
// each seek is a new request), counted on a server that answers them all:
// a server meant to stop answering once the source is open answers that
// many.
inline int ConnectionsAnOpenTakes(const std::string& file)
{
    LoopbackHttpServer server(HttpServerMode::ServeFile(file));
    PlayerHandle player = nullptr;
    PlayerCreateHandle(&player);
    const int opened = PlayerOpen(player, server.Url().c_str());
    const int connections = server.ConnectionsAccepted();
    PlayerDestroyHandle(player);
    return opened == PLAYER_OK ? connections : -1;
}

} // namespace velqo_test
