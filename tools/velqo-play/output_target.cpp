// output_target.cpp - see output_target.h.
#include "output_target.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "anonymous_file.h"
#include "exit_signals.h"

namespace {

std::string system_words()
{
    return std::strerror(errno);
}

std::string directory_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_name_of(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool write_all(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The mode a new file gets from open(..., 0666) under the current umask.
unsigned new_file_mode()
{
    const mode_t mask = umask(0);
    umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

} // namespace

OutputTarget::~OutputTarget()
{
    discard();
}

bool OutputTarget::prepare(const std::string& name, std::string& error)
{
    name_ = name;
    final_path_ = name;
    if (name == "-") {
        stream_ = to_stdout_ = true;
        return prepare_stream(error);
    }
    struct stat info;
    if (lstat(name.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        // Renaming over a symbolic link would replace the link, not the
        // file it points to.
        char resolved[PATH_MAX];
        if (realpath(name.c_str(), resolved) == nullptr) {
            error = name + ": cannot be written (a symbolic link that leads nowhere: " + system_words() + ")";
            return false;
        }
        final_path_ = resolved;
    }
    if (stat(final_path_.c_str(), &info) != 0) {
        if (errno != ENOENT) {
            error = name + ": cannot be written (" + system_words() + ")";
            return false;
        }
        mode_ = new_file_mode();
        return prepare_beside(error);
    }
    if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)) {
        stream_ = true;
        return prepare_stream(error);
    }
    if (!S_ISREG(info.st_mode)) {
        error = name + ": cannot be written (" +
                (S_ISDIR(info.st_mode) ? "it is a directory" : "not a file, a FIFO or a character device") +
                ")";
        return false;
    }
    // A file the user may not write is not replaced either, though its
    // directory would allow the rename.
    if (access(final_path_.c_str(), W_OK) != 0) {
        error = name + ": cannot be written (" + system_words() + ")";
        return false;
    }
    existed_ = true;
    mode_ = static_cast<unsigned>(info.st_mode) & 07777u;
    uid_ = info.st_uid;
    gid_ = info.st_gid;
    return prepare_beside(error);
}

bool OutputTarget::prepare_stream(std::string& error)
{
    std::string problem;
    staging_path_ = create_anonymous_file(problem);
    if (staging_path_.empty()) {
        error = name_ + ": " + problem;
        return false;
    }
    return true;
}

bool OutputTarget::prepare_beside(std::string& error)
{
    std::string temporary =
        directory_of(final_path_) + "/." + base_name_of(final_path_) + ".velqo-play-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0) {
        error = name_ + ": cannot be written (no file can be made in " + directory_of(final_path_) + ": " +
                system_words() + ")";
        return false;
    }
    // mkstemp makes the file private to its owner; the WAV gets the mode
    // (and, where allowed, the owner) of the file it replaces, or of any new
    // file.
    if (existed_ && fchown(fd, uid_, gid_) != 0)
        mode_ &= 0777u; // the writer's own file: no set-id bits of another owner
    fchmod(fd, static_cast<mode_t>(mode_));
    close(fd);
    staging_path_ = temporary;
    exit_signals::remove_on_sudden_death(staging_path_.c_str());
    return true;
}

bool OutputTarget::commit(std::string& error)
{
    if (staging_path_.empty())
        return true;
    if (stream_) {
        const bool copied = copy_into_stream(error);
        discard();
        return copied;
    }
    if (rename(staging_path_.c_str(), final_path_.c_str()) != 0) {
        error = name_ + ": cannot be written (" + system_words() + ")";
        discard();
        return false;
    }
    exit_signals::remove_on_sudden_death(nullptr);
    staging_path_.clear();
    return true;
}

bool OutputTarget::copy_into_stream(std::string& error)
{
    const int from = open(staging_path_.c_str(), O_RDONLY | O_CLOEXEC);
    // No O_CREAT and no O_TRUNC: a FIFO or a device is written as it is.
    const int to = to_stdout_ ? STDOUT_FILENO : open(final_path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    bool ok = from >= 0 && to >= 0;
    struct stat info;
    if (ok && !to_stdout_ && (fstat(to, &info) != 0 || !(S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode)))) {
        errno = EEXIST; // replaced by something else meanwhile: left alone
        ok = false;
    }
    char buffer[1 << 16];
    ssize_t n = 0;
    while (ok && (n = read(from, buffer, sizeof buffer)) != 0) {
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0 && write_all(to, buffer, static_cast<size_t>(n));
    }
    if (!ok)
        error = name_ + ": cannot be written (" + system_words() + ")";
    if (from >= 0)
        close(from);
    if (to >= 0 && !to_stdout_)
        close(to);
    return ok;
}

void OutputTarget::discard()
{
    if (staging_path_.empty())
        return;
    // A stream's WAV is an anonymous file, freed when the process ends.
    if (!stream_) {
        exit_signals::remove_on_sudden_death(nullptr);
        unlink(staging_path_.c_str());
    }
    staging_path_.clear();
}
