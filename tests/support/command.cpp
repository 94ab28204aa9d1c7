/*
 * Turns a list of words into one shell line, runs it and reduces the outcome to true or false. The
 * three runners build the line with CommandLine, which quotes the words and takes input from
 * /dev/null, and hand the resulting status to Succeeded, which reports failures on stderr.
 */
#include "command.h"

#include <cstdio>
#include <cstdlib>

namespace velqo_test {

// Single quotes keep everything but a single quote, which is closed,
// escaped and reopened.
std::string ShellQuote(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text) {
        // The word it's becomes 'it'\''s'.
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return quoted + "'";
}

namespace {

std::string CommandLine(const CommandWords& words)
{
    std::string line;
    for (const std::string& word : words) {
        line += (line.empty() ? "" : " ") + ShellQuote(word);
    }
    return line + " </dev/null";
}

bool Succeeded(int status, const std::string& line)
{
    // This is the wait status, not the exit code: a program that exits with 1 shows up as 256, and
    // -1 means that it could not be started.
    if (status != 0) {
        std::fprintf(stderr, "command failed (status %d): %s\n", status, line.c_str());
    }
    return status == 0;
}

} // namespace

bool RunCommand(const CommandWords& words)
{
    const std::string line = CommandLine(words);
    return Succeeded(std::system(line.c_str()), line);
}

bool RunCommandQuietly(const CommandWords& words)
{
    const std::string line = CommandLine(words);
    return Succeeded(std::system((line + " >/dev/null 2>&1").c_str()), line);
}

bool ReadCommandOutput(const CommandWords& words, std::string& output)
{
    const std::string line = CommandLine(words);
    output.clear();
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr) {
        return Succeeded(-1, line);
    }
    char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, got);
    }
    return Succeeded(pclose(pipe), line);
}

} // namespace velqo_test
