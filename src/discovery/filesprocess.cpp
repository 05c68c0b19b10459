/*
 * Walks folder trees for TFilesProcess: ReadFolder lists one folder's entries sorted by name, and
 * Walk goes depth first through subfolders before offering the folder's regular files. Execute and
 * Count first reset state with BeginWalk, then walk each root of Roots() in turn, so the
 * entered-folder and kept-file sets, keyed by device and inode, span all roots of one walk.
 * Process mode drives the accept and process callbacks, while Count mode tallies and reports
 * progress. Any callback can set fCancel, which the loops test before each entry and each root.
 */
#include "discovery/filesprocess.h"

#include "discovery/mounts.h"
#include "platform/files.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace qvx {

namespace {

// Name, d_type and inode straight from readdir; Type may be DT_UNKNOWN on some file systems, in
// which case Walk asks fstatat.
struct TEntry {
    std::string Name;
    unsigned char Type;
    uint64_t Inode;
};

// Reads a folder's entries sorted by name; false when it cannot be read.
bool ReadFolder(const std::string& folder, std::vector<TEntry>* entries, struct stat* self) {
    if (OpenDirHookResult(folder) != 0)
        return false;
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return false;
    if (::fstat(fd, self) != 0) {
        ::close(fd);
        return false;
    }
    // Once fdopendir succeeds, the DIR owns fd and closedir releases it; only a failed fdopendir
    // needs the manual close.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        entries->push_back({name, e->d_type, static_cast<uint64_t>(e->d_ino)});
    }
    ::closedir(dir);
    std::sort(entries->begin(), entries->end(),
              [](const TEntry& a, const TEntry& b) { return a.Name < b.Name; });
    return true;
}

bool MatchesCriteria(const std::string& name, const std::string& criteria) {
    // Both every-file patterns bypass fnmatch; "*.*" taken literally would reject names without a
    // dot, such as "README".
    if (criteria == "*.*" || criteria == "*")
        return true;
    // FNM_PERIOD makes a leading dot match only a literal dot, so "*.png" does not accept
    // ".x.png", although the every-file patterns do.
    return ::fnmatch(criteria.c_str(), name.c_str(), FNM_PERIOD) == 0;
}

} // namespace

std::vector<std::string> TFilesProcess::Roots() const {
    std::vector<std::string> roots;
    if (!Path.empty()) {
        // The chosen root itself is resolved, so a symlinked Pictures folder is walked.
        char resolved[PATH_MAX];
        if (::realpath(Path.c_str(), resolved))
            roots.emplace_back(resolved);
        else
            roots.push_back(Path);
        return roots;
    }
    if (MediaTypes & mtDRIVE_FIXED)
        roots = FixedMountPoints(ReadMountTable(MountTablePath), SysBlockPath);
    return roots;
}

// Must precede each full walk: it zeroes the counters and cancel flag, empties both dedupe sets
// and snapshots device to file-system pairs from the mount table; makedev gives the same form as
// st_dev, so Walk can compare them directly.
void TFilesProcess::BeginWalk() {
    fProgress = 0;
    fFileCount = 0;
    fCancel = false;
    fWholeComputer = Path.empty();
    fEnteredFolders.clear();
    fKeptFiles.clear();
    fDeviceTypes.clear();
    for (const TMountEntry& e : ReadMountTable(MountTablePath))
        fDeviceTypes.emplace_back(makedev(e.Major, e.Minor), e.FsType);
}

bool TFilesProcess::Execute() {
    bool ok = true;
    // An exception from Roots, the mount table or the walk ends the whole run with false;
    // Process-mode callback failures are caught per file inside Walk.
    try {
        BeginWalk();
        for (const std::string& root : Roots()) {
            if (fCancel)
                break;
            Walk(root, Criteria, Recurse, TMode::Process, 0, true);
        }
    } catch (...) {
        ok = false;
    }
    fEnteredFolders.clear();
    fKeptFiles.clear();
    if (OnProcessingFinished)
        OnProcessingFinished(*this);
    return ok;
}

// Skips BeginWalk, so it reuses whatever sets, counters and cancel flag earlier calls left; the
// 64-bit count is narrowed to int32_t.
int32_t TFilesProcess::RecurseProcess(const std::string& dirPath, const std::string& criteria,
                                      bool recurse) {
    return static_cast<int32_t>(Walk(dirPath, criteria, recurse, TMode::Process, 0, true));
}

int64_t TFilesProcess::Count() {
    BeginWalk();
    for (const std::string& root : Roots()) {
        if (fCancel)
            break;
        Walk(root, Criteria, Recurse, TMode::Count, 0, true);
    }
    return fFileCount;
}

int64_t TFilesProcess::CountFiles(const std::string& dirPath, const std::string& criteria,
                                  bool recurse) {
    return Walk(dirPath, criteria, recurse, TMode::Count, 0, true);
}

int64_t TFilesProcess::Walk(const std::string& dirPath, const std::string& criteria, bool recurse,
                            TMode mode, uint64_t parentDevice, bool top) {
    std::string folder = dirPath;
    if (folder.empty() || folder.back() != '/')
        folder.push_back('/');
    std::vector<TEntry> entries;
    struct stat self;
    if (!ReadFolder(folder, &entries, &self))
        return 0;
    const uint64_t device = self.st_dev;
    // A (device, inode) already in the set means a bind mount or a second route led back to a
    // walked folder, and that folder contributes 0.
    if (!fEnteredFolders.insert({device, static_cast<uint64_t>(self.st_ino)}).second)
        return 0;
    if (!top && device != parentDevice) {
        // Another mount below the folder: a whole-computer walk never crosses into it, a
        // chosen folder's walk enters it unless it is pseudo, RAM or network storage.
        if (fWholeComputer)
            return 0;
        for (const auto& [dev, type] : fDeviceTypes) {
            if (dev == device && IsSkippedFileSystem(type))
                return 0;
        }
    }

    int64_t count = 0;
    // Subfolders come first, so a folder's running count already holds its whole subtree when its
    // own files are offered.
    if (recurse) {
        for (const TEntry& e : entries) {
            if (fCancel)
                return count;
            if (e.Name[0] == '.')
                continue; // hidden folders are not entered
            unsigned char type = e.Type;
            // With AT_SYMLINK_NOFOLLOW a symbolic link stats as itself, not as a folder, so it
            // maps to DT_REG here and is not entered.
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(AT_FDCWD, (folder + e.Name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                    continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : DT_REG;
            }
            if (type == DT_DIR)
                count += Walk(folder + e.Name + "/", criteria, recurse, mode, device, false);
        }
    }

    for (const TEntry& e : entries) {
        if (fCancel)
            break;
        unsigned char type = e.Type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(AT_FDCWD, (folder + e.Name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type != DT_REG)
            continue; // folders, links, devices, sockets are never offered
        const std::string path = folder + e.Name;
        const std::pair<uint64_t, uint64_t> identity{device, e.Inode};
        // A second name of a file that was already kept is refused before any callback sees it.
        bool accept = MatchesCriteria(e.Name, criteria) && !fKeptFiles.contains(identity);
        // Remembered only once the file is offered and kept: a name the owner drops must not
        // hide another name of the same file.
        const auto claim = [&] {
            if (!KeepsFile || KeepsFile(path))
                fKeptFiles.insert(identity);
        };
        // The accept callback may clear accept to veto the file or set abort to cancel; only an
        // accepted file is claimed, counted and passed with the running count to
        // FileProcessCallback, and an abort still lets this file finish.
        if (mode == TMode::Process) {
            if (!accept)
                continue;
            try {
                if (OnFileAcceptCallback) {
                    bool abort = false;
                    OnFileAcceptCallback(*this, path, abort, accept);
                    if (abort)
                        fCancel = true;
                }
                if (accept) {
                    claim();
                    ++count;
                    ++fProgress;
                    if (FileProcessCallback) {
                        bool abort = false;
                        FileProcessCallback(*this, path, count, abort);
                        if (abort)
                            fCancel = true;
                    }
                }
            } catch (...) {
                // A failing callback ends the handling of this one file only.
            }
        } else {
            // Count mode has no try, so a throwing callback leaves Walk; the progress callback
            // runs for every regular file, accepted or not, with the running total fFileCount.
            if (accept && OnFileAcceptCallback) {
                bool abort = false;
                OnFileAcceptCallback(*this, path, abort, accept);
                if (abort)
                    fCancel = true;
            }
            if (accept) {
                claim();
                ++count;
                ++fFileCount;
            }
            if (FileCountProgressCallback) {
                bool abort = false;
                FileCountProgressCallback(*this, fFileCount, abort);
                if (abort)
                    fCancel = true;
            }
        }
    }
    return count;
}

} // namespace qvx
