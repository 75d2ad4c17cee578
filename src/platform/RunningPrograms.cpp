/*
 * Lists running executables by walking the numeric folders below the proc root and reading the exe
 * link of each. Link texts pass through ExecutableFromLink before they are returned. Programs with
 * several processes appear once per process, and an unreadable root gives an empty list.
 */
#include "platform/RunningPrograms.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string_view>

namespace vantry {

namespace {

constexpr std::string_view kDeletedMark = " (deleted)";

bool IsPid(const char* name) {
    if (*name == '\0')
        return false;
    for (const char* c = name; *c; ++c) {
        if (*c < '0' || *c > '9')
            return false;
    }
    return true;
}

bool ReadLink(const std::string& path, std::string& out) {
    char buffer[PATH_MAX + 1];
    // readlink adds no terminating zero, so the length it returns sets the end of the text.
    const ssize_t n = readlink(path.c_str(), buffer, PATH_MAX);
    // A target as long as the buffer may have been cut: not a path to compare.
    if (n <= 0 || n >= PATH_MAX)
        return false;
    out.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

}  // namespace

std::string ExecutableFromLink(const std::string& linkText) {
    const std::string_view text = linkText;
    if (text.size() > kDeletedMark.size() && text.ends_with(kDeletedMark)) {
        // "/usr/bin/app (deleted)" becomes "/usr/bin/app" unless something of the full marked name
        // exists. lstat does not follow links, so even a dangling link of that name keeps the text
        // whole.
        struct stat st {};
        // A file really named so keeps its name.
        if (lstat(linkText.c_str(), &st) != 0)
            return linkText.substr(0, text.size() - kDeletedMark.size());
    }
    return linkText;
}

ProcRunningPrograms::ProcRunningPrograms(std::string procRoot) : root_(std::move(procRoot)) {}

bool ProcRunningPrograms::Available() const {
    std::string self;
    // The process's own link is the probe, as it needs no rights over other users' processes.
    return ReadLink(root_ + "/self/exe", self);
}

std::vector<std::string> ProcRunningPrograms::ListRunningPrograms() {
    std::vector<std::string> programs;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(root_.c_str()), closedir);
    if (!dir)
        return programs;
    while (const dirent* entry = readdir(dir.get())) {
        if (!IsPid(entry->d_name))
            continue;
        std::string target;
        if (!ReadLink(root_ + "/" + entry->d_name + "/exe", target))
            continue;
        programs.push_back(ExecutableFromLink(target));
    }
    return programs;
}

}  // namespace vantry
