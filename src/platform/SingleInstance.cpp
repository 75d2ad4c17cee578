#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vantry {

namespace {

std::string Octal(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

// Why folder is not a private folder of this user; empty when it is. followLinks: the folder was
// named by the environment, so a link to it is the user's own choice.
std::string NotPrivate(const std::string& folder, bool followLinks, bool anyOwner) {
    struct stat st {};
    if ((followLinks ? ::stat(folder.c_str(), &st) : ::lstat(folder.c_str(), &st)) != 0)
        return folder + ": " + std::strerror(errno);
    if (!S_ISDIR(st.st_mode))
        return folder + " is not a folder";
    if (!anyOwner && st.st_uid != ::geteuid())
        return folder + " belongs to user " + std::to_string(st.st_uid) + ", not to this one";
    if ((st.st_mode & 077) != 0)
        return folder + " is open to other users (mode " + Octal(st.st_mode) + ")";
    return {};
}

bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string InstanceName(const std::string& executablePath) {
    std::string name = executablePath.substr(executablePath.rfind('/') + 1);
    const std::string::size_type dot = name.rfind('.');
    if (dot != std::string::npos && dot > 0)
        name.erase(dot);
    for (std::size_t i = 1; i < name.size(); ++i) {
        name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
    }
    return name;
}

SingleInstance::SingleInstance(const std::string& name) {
    const std::string folder = RuntimeFolder(&error_);
    if (!folder.empty())
        Take(folder, name);
}

SingleInstance::SingleInstance(const std::string& folder, const std::string& name) {
    Take(folder, name);
}

void SingleInstance::Take(const std::string& folder, const std::string& name) {
    const std::string path = folder + "/" + name + ".lock";
    // Read-only is enough for flock, so a user can share a lock file that root made for them.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        error_ = "the lock file " + path + " cannot be opened: " + std::strerror(errno);
        return;
    }
    struct stat st {};
    struct stat dir {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        error_ = "the lock file " + path + " is not a regular file";
        return;
    }
    // Root working with a user's folders: the lock file stays the user's, or the user's next
    // start could not open it. Only a file of root's with no other name is handed over.
    if (::geteuid() == 0 && st.st_uid == 0 && st.st_nlink == 1 && ::stat(folder.c_str(), &dir) == 0 &&
        dir.st_uid != 0) {
        [[maybe_unused]] const int ignored = ::fchown(fd, dir.st_uid, dir.st_gid);
    }
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR)
            continue;
        const int code = errno;
        ::close(fd);
        // Held by another copy: the one answer that is not an error.
        if (code != EWOULDBLOCK)
            error_ = "the lock file " + path + " cannot be locked: " + std::strerror(code);
        return;
    }
    fd_ = fd;
}

SingleInstance::~SingleInstance() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::string RuntimeFolder(std::string* error, const std::string& tmp) {
    std::string why;
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg != nullptr && xdg[0] != '\0') {
        if (xdg[0] != '/') {
            why = std::string("XDG_RUNTIME_DIR (") + xdg + ") is not an absolute path";
        } else {
            why = NotPrivate(xdg, true, ::geteuid() == 0);
            if (why.empty())
                return xdg;
        }
    } else {
        const std::string uid = std::to_string(::geteuid());
        const std::string session = "/run/user/" + uid;
        if (Exists(session) && NotPrivate(session, false, false).empty())
            return session;
        const std::string own = tmp + "/vantry-" + uid;
        if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) {
            why = own + ": " + std::strerror(errno);
        } else {
            why = NotPrivate(own, false, false);
            if (why.empty())
                return own;
        }
    }
    if (error != nullptr)
        *error = why;
    return {};
}

}  // namespace vantry
