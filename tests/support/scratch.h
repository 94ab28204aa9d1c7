// scratch.h - directories of a process's own for the files it makes
// (media, captures, certificates), under the system's temporary directory
// and removed with everything in it when their owner goes. The tests share
// one per process; CTest runs every test case in a process of its own, so
// each case starts with an empty one.
#pragma once

#include <sys/types.h>

#include <string>

// Commands that work on these files quote their words with ShellQuote.
#include "command.h"

namespace velqo_test {

// A fresh directory "velqo-<tag>-XXXXXX", removed with everything in it when
// the object goes, by the process that made it only (a forked child that
// exits normally leaves its parent's files alone). Path() is empty when it
// could not be made.
class ScratchDirectory {
  public:
    explicit ScratchDirectory(const std::string& tag);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& Path() const { return m_path; }

  private:
    std::string m_path;
    pid_t m_owner;
};

// The tests' directory, "velqo-test-XXXXXX", made on first use and removed
// when the process ends; empty when it could not be made.
const std::string& ScratchDir();

// ScratchDir() + "/" + name, or empty when there is no scratch directory.
// Makes nothing.
std::string ScratchPath(const std::string& name);

} // namespace velqo_test
