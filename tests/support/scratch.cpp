/*
 * Makes a uniquely named temporary directory, ties its removal to an owning object, and keeps one
 * such object for the whole process.
 */
#include "scratch.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace velqo_test {

ScratchDirectory::ScratchDirectory(const std::string& tag) : m_owner(getpid())
{
    std::error_code failed;
    const std::filesystem::path base = std::filesystem::temp_directory_path(failed);
    if (failed) {
        return;
    }
    std::string pattern = (base / ("velqo-" + tag + "-XXXXXX")).string();
    // mkdtemp writes the final name over the X's in place, so the path is taken from pattern
    // afterwards.
    if (mkdtemp(pattern.data()) != nullptr) {
        m_path = pattern;
    }
}

ScratchDirectory::~ScratchDirectory()
{
    if (!m_path.empty() && getpid() == m_owner) {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
}

const std::string& ScratchDir()
{
    // Removed during static destruction, which a process ended by abort skips.
    static const ScratchDirectory directory("test");
    return directory.Path();
}

std::string ScratchPath(const std::string& name)
{
    return ScratchDir().empty() ? std::string() : ScratchDir() + "/" + name;
}

} // namespace velqo_test
