#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>

namespace vantry {

namespace {

std::string Aside(const std::string& path) {
    return path + ".new";
}

void SyncFolderOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

bool WriteAside(const std::string& path, std::string_view content) {
    const std::string aside = Aside(path);
    const int fd = ::open(aside.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    bool ok = true;
    for (std::size_t done = 0; ok && done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<std::size_t>(n);
    }
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        ::unlink(aside.c_str());
    return ok;
}

bool CommitAside(const std::string& path) {
    const std::string aside = Aside(path);
    if (std::rename(aside.c_str(), path.c_str()) != 0) {
        ::unlink(aside.c_str());
        return false;
    }
    SyncFolderOf(path);
    return true;
}

void DiscardAside(const std::string& path) {
    ::unlink(Aside(path).c_str());
}

bool WriteFileAtomically(const std::string& path, std::string_view content) {
    return WriteAside(path, content) && CommitAside(path);
}

}  // namespace vantry
