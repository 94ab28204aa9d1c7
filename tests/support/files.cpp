#include "files.h"

#include <fstream>

namespace velqo_test {

bool ReadWholeFile(const std::string& path, std::string& contents)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    // In blocks: the captures are megabytes, and a character at a time is
    // slow where every call is instrumented (the sanitizer builds).
    contents.clear();
    char block[1 << 16];
    while (in.read(block, sizeof block) || in.gcount() > 0) {
        contents.append(block, static_cast<size_t>(in.gcount()));
    }
    return !in.bad();
}

} // namespace velqo_test
