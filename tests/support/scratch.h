// scratch.h - what the tests need to run shell commands on files of their
// own: one quoting rule for /bin/sh, and a temporary directory that goes
// with its owner.
#pragma once

#include <string>

namespace velqo_test {

// Wraps text in single quotes for /bin/sh, so that paths and URLs pass
// unchanged whatever they hold.
std::string ShellQuote(const std::string& text);

// A fresh directory "velqo-<tag>-XXXXXX" under the system's temporary
// directory, removed with everything in it when the object goes. Path() is
// empty when it could not be made.
class ScratchDirectory {
  public:
    explicit ScratchDirectory(const std::string& tag);
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    const std::string& Path() const { return path_; }

  private:
    std::string path_;
};

} // namespace velqo_test
