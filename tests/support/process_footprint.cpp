/*
 * Reads the process's own /proc entries afresh on each call and keeps nothing between calls.
 * Descriptor and thread counts come from listing a directory, and thread names from one further
 * read per listed task. A directory that cannot be opened lists as empty, so its count is 0.
 */
#include "process_footprint.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace velqo_test {
namespace {

// The entries of a /proc directory, without "." and "..".
std::vector<std::string> Entries(const char* path)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(path)) {
        while (dirent* entry = readdir(dir)) {
            if (entry->d_name[0] != '.') {
                names.emplace_back(entry->d_name);
            }
        }
        closedir(dir);
    }
    return names;
}

std::string ThreadName(const std::string& task)
{
    char name[64] = {};
    const std::string path = "/proc/self/task/" + task + "/comm";
    if (FILE* comm = std::fopen(path.c_str(), "r")) {
        // A thread can end between the listing and this read; its name then stays empty, but it
        // keeps its place in the list.
        if (std::fgets(name, sizeof name, comm) == nullptr) {
            name[0] = '\0';
        }
        std::fclose(comm);
    }
    std::string text = name;
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    return text;
}

} // namespace

long ResidentBytes()
{
    long pages = 0;
    long resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        // Both fields are in pages: with 4096-byte pages, "5000 1200" gives 1200 * 4096 = 4915200
        // bytes. A failed read gives 0.
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
            resident = 0;
        }
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

int OpenFdCount()
{
    return static_cast<int>(Entries("/proc/self/fd").size());
}

std::vector<std::string> ThreadNames()
{
    std::vector<std::string> names;
    for (const std::string& task : Entries("/proc/self/task")) {
        names.push_back(ThreadName(task));
    }
    return names;
}

int ThreadCount()
{
    return static_cast<int>(Entries("/proc/self/task").size());
}

int ThreadCountBesidesSdl()
{
    const std::vector<std::string> names = ThreadNames();
    // rfind from position 0 matches a prefix only, so a thread with an empty name is counted as
    // not SDL's.
    return static_cast<int>(std::count_if(names.begin(), names.end(),
                                          [](const std::string& name) { return name.rfind("SDL", 0) != 0; }));
}

} // namespace velqo_test
