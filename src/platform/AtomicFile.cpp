#include "platform/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace vantry {

namespace {

std::string Aside(const std::string& path) {
    return path + ".new";
}

std::string Kept(const std::string& path) {
    return path + ".old";
}

std::string FolderOf(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
}

std::string InFolder(const std::string& folder, const std::string& name) {
    if (folder.empty())
        return name;
    return folder.back() == '/' ? folder + name : folder + '/' + name;
}

// Records the reason of the last failed call; the first reason is the one that counts.
bool Fail(std::string* error, const char* what, const std::string& path, int code = errno) {
    if (error != nullptr && error->empty())
        *error = std::string(what) + " " + path + ": " + std::strerror(code);
    return false;
}

bool SyncFolder(const std::string& folder, std::string* error) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, "cannot open the folder", folder);
    // Some file systems cannot flush a folder; the renames are then as safe as they can be.
    const bool ok = ::fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    const int code = errno;
    ::close(fd);
    return ok || Fail(error, "cannot flush the folder", folder, code);
}

bool Missing(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

bool RemoveName(const std::string& path, std::string* error) {
    return ::unlink(path.c_str()) == 0 || errno == ENOENT || Fail(error, "cannot remove", path);
}

// Root writing into another user's folder hands the file to that user, so the user's own runs
// can still read and replace it.
void GiveToOwnerOf(int fd, const std::string& target) {
    if (::geteuid() != 0)
        return;
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 && ::stat(FolderOf(target).c_str(), &st) != 0)
        return;
    if (st.st_uid != 0) [[maybe_unused]]
        const int ignored = ::fchown(fd, st.st_uid, st.st_gid);
}

// Creates name afresh (never through a link planted there), writes content and flushes it.
bool WriteNew(const std::string& name, const std::string& ownerOf, std::string_view content,
              std::string* error) {
    if (!RemoveName(name, error))
        return false;
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return Fail(error, "cannot create", name);
    GiveToOwnerOf(fd, ownerOf);
    bool ok = true;
    for (std::size_t done = 0; ok && done < content.size();) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0 || Fail(error, "cannot write", name, n == 0 ? ENOSPC : errno);
        if (n > 0)
            done += static_cast<std::size_t>(n);
    }
    ok = (::fsync(fd) == 0 || Fail(error, "cannot flush", name)) && ok;
    ok = (::close(fd) == 0 || Fail(error, "cannot close", name)) && ok;
    if (!ok)
        ::unlink(name.c_str());
    return ok;
}

bool ReadAll(const std::string& path, std::string& content, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return Fail(error, "cannot open", path);
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = errno;
            ::close(fd);
            return Fail(error, "cannot read", path, code);
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return true;
}

// Gives the old file its second name. Nothing to do when there is no old file.
bool KeepOld(const std::string& path, std::string* error) {
    const std::string kept = Kept(path);
    if (!RemoveName(kept, error))
        return false;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return errno == ENOENT || Fail(error, "cannot look at", path);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return Fail(error, "cannot replace", path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
    if (::link(path.c_str(), kept.c_str()) == 0)
        return true;
    if (errno != EPERM && errno != EXDEV && errno != EOPNOTSUPP && errno != EMLINK && errno != ENOSYS)
        return Fail(error, "cannot link", kept);
    // A file system without hard links: a copy does as well.
    std::string content;
    return ReadAll(path, content, error) && WriteNew(kept, path, content, error);
}

// Puts every old file back under its name; a name that had no old file loses the new one.
bool Undo(const std::string& folder, const std::vector<std::string>& paths, const std::string& marker,
          std::string* error) {
    bool ok = true;
    for (const std::string& path : paths) {
        const std::string kept = Kept(path);
        if (!Missing(kept)) {
            // Where the rename had not happened yet both names are one file and rename() does
            // nothing: the second name goes by itself.
            ok = (::rename(kept.c_str(), path.c_str()) == 0 || Fail(error, "cannot put back", path)) && ok;
            ok = RemoveName(kept, error) && ok;
        } else {
            ok = RemoveName(path, error) && ok;
        }
        ok = RemoveName(Aside(path), error) && ok;
    }
    // The marker goes only once the old files stand again, so a failure is tried again next time.
    if (!ok || !SyncFolder(folder, error))
        return false;
    return RemoveName(marker, error) && SyncFolder(folder, error);
}

}  // namespace

bool WriteAside(const std::string& path, std::string_view content, std::string* error) {
    return WriteNew(Aside(path), path, content, error);
}

bool CommitAside(const std::string& path, std::string* error) {
    const std::string aside = Aside(path);
    if (std::rename(aside.c_str(), path.c_str()) != 0) {
        Fail(error, "cannot rename over", path);
        ::unlink(aside.c_str());
        return false;
    }
    SyncFolder(FolderOf(path), nullptr);
    return true;
}

void DiscardAside(const std::string& path) {
    ::unlink(Aside(path).c_str());
}

bool WriteFileAtomically(const std::string& path, std::string_view content, std::string* error) {
    return WriteAside(path, content, error) && CommitAside(path, error);
}

bool ReplaceTogether(const std::string& folder, const std::vector<FileContent>& files,
                     const std::string& marker, std::string* error, const ReplaceHook& hook) {
    const auto allowed = [&](ReplaceStep step, std::size_t index, const std::string& path) {
        return !hook || hook(step, index) || Fail(error, "cannot go on with", path, EIO);
    };
    std::vector<std::string> paths;
    std::vector<std::string> names;
    for (const FileContent& f : files) {
        paths.push_back(InFolder(folder, f.Name));
        names.push_back(f.Name);
    }
    const std::string markerPath = InFolder(folder, marker);
    if (!RecoverTogether(folder, names, marker, error))
        return false;

    const auto discard = [&] {
        for (const std::string& path : paths) {
            ::unlink(Aside(path).c_str());
            ::unlink(Kept(path).c_str());
        }
        return false;
    };
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!allowed(ReplaceStep::WriteAside, i, paths[i]) || !WriteAside(paths[i], files[i].Content, error))
            return discard();
    }
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (!allowed(ReplaceStep::KeepOld, i, paths[i]) || !KeepOld(paths[i], error))
            return discard();
    }
    if (!SyncFolder(folder, error) || !allowed(ReplaceStep::Mark, 0, markerPath) ||
        !WriteNew(markerPath, markerPath,
                  "A save of these files was under way; the next start puts the earlier ones back.\n",
                  error) ||
        !SyncFolder(folder, error)) {
        ::unlink(markerPath.c_str());
        return discard();
    }

    for (std::size_t i = 0; i < files.size(); ++i) {
        const bool renamed = allowed(ReplaceStep::Rename, i, paths[i]) &&
                             (::rename(Aside(paths[i]).c_str(), paths[i].c_str()) == 0 ||
                              Fail(error, "cannot rename over", paths[i]));
        if (!renamed) {
            Undo(folder, paths, markerPath, nullptr);
            return false;
        }
    }
    // The commit point: once the marker is gone the new files stand.
    if (!SyncFolder(folder, error) || !allowed(ReplaceStep::Unmark, 0, markerPath) ||
        !RemoveName(markerPath, error)) {
        Undo(folder, paths, markerPath, nullptr);
        return false;
    }
    SyncFolder(folder, nullptr);
    if (!allowed(ReplaceStep::Cleanup, 0, markerPath))
        return true;  // the leftovers go at the next start
    for (const std::string& path : paths)
        ::unlink(Kept(path).c_str());
    return true;
}

bool RecoverTogether(const std::string& folder, const std::vector<std::string>& names,
                     const std::string& marker, std::string* error) {
    std::vector<std::string> paths;
    paths.reserve(names.size());
    for (const std::string& name : names)
        paths.push_back(InFolder(folder, name));
    const std::string markerPath = InFolder(folder, marker);
    if (!Missing(markerPath))
        return Undo(folder, paths, markerPath, error);
    // No save was under way: whatever lies aside never became the files, or was already replaced.
    for (const std::string& path : paths) {
        ::unlink(Aside(path).c_str());
        ::unlink(Kept(path).c_str());
    }
    return true;
}

}  // namespace vantry
