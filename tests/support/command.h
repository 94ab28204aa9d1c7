// command.h - runs the programs the tests make and inspect files with
// (ffmpeg, ffprobe, openssl) through /bin/sh, with one quoting rule: every
// word of a command reaches the program unchanged, whatever it holds.
#pragma once

#include <string>
#include <vector>

namespace velqo_test {

// The words of one command: the program, then its arguments.
using CommandWords = std::vector<std::string>;

// Wraps text in single quotes for /bin/sh, so that it reaches the program
// unchanged whatever it holds. The functions here quote every word so.
std::string ShellQuote(const std::string& text);

// Runs the command with its input from /dev/null and its output where the
// test's goes. True when it exits with 0; otherwise the command is printed
// on stderr.
bool RunCommand(const CommandWords& words);

// RunCommand for a program that chatters on success: its output and errors
// are discarded.
bool RunCommandQuietly(const CommandWords& words);

// Runs the command with its input from /dev/null and collects what it
// writes to its standard output in output. True when it exits with 0;
// otherwise the command is printed on stderr.
bool ReadCommandOutput(const CommandWords& words, std::string& output);

} // namespace velqo_test
