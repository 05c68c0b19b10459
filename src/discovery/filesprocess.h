#pragma once
/// Walks a folder tree, or the roots of all fixed disks, and offers every file to its owner.
///
/// Order: depth first, and within a folder all subfolders (by name) before the folder's own
/// files (by name). Hidden folders (a name starting with ".") are not entered; hidden files are
/// offered. Symbolic links are neither followed nor offered; only regular files are offered.
/// A folder already entered and a file already kept (same device and inode: bind mounts, hard
/// links) are skipped, so a walk always ends and never lists one file twice. A folder
/// that cannot be read contributes nothing and raises nothing.
///
/// Paths are native bytes; a name that is not valid UTF-8 is offered like any other.

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qvx {

enum TMediaType : uint32_t {
    mtDRIVE_REMOVABLE = 1u << 0,
    mtDRIVE_FIXED = 1u << 1,
    mtDRIVE_REMOTE = 1u << 2,
    mtDRIVE_CDROM = 1u << 3,
    mtDRIVE_RAMDISK = 1u << 4,
};
using TMediaTypesSet = uint32_t;

class TFilesProcess {
public:
    /// (sender, full path, files accepted so far in the folder's subtree, abort) .
    using TFileProcessCallback =
        std::function<bool(TFilesProcess&, const std::string&, int64_t, bool&)>;
    using TFileCountProgressCallback = std::function<bool(TFilesProcess&, int64_t, bool&)>;
    using TFileAcceptCallback =
        std::function<bool(TFilesProcess&, const std::string&, bool&, bool&)>;
    using TNotifyEvent = std::function<void(TFilesProcess&)>;

    int Tag = 0;
    std::string Path;             ///< folder to walk; empty: every root of MediaTypes
    std::string Criteria = "*.*"; ///< shell pattern; "*.*" means every file
    bool Recurse = true;
    TMediaTypesSet MediaTypes = 0;
    TFileProcessCallback FileProcessCallback;
    TFileCountProgressCallback FileCountProgressCallback;
    TNotifyEvent OnProcessingFinished;
    TFileAcceptCallback OnFileAcceptCallback;
    /// The owner's own test of which offered files it keeps (its picture filter). Only a kept
    /// file's (device, inode) is remembered, so a second name of it is skipped, while a hard
    /// link under a name the owner drops ("x.png.bak") hides nothing. Unset: every offered
    /// file counts as kept.
    std::function<bool(const std::string&)> KeepsFile;

    /// Where the mount table and block-device attributes are read (tests use fakes).
    std::string MountTablePath = "/proc/self/mountinfo";
    std::string SysBlockPath = "/sys/dev/block";

    /// The walk feeding FileProcessCallback. True when it ran to its end or was cancelled;
    /// false when an error escaped it. OnProcessingFinished is called in every case.
    bool Execute();
    /// Walks one folder (and with recurse its subtree); returns the files accepted there.
    int32_t RecurseProcess(const std::string& dirPath, const std::string& criteria, bool recurse);
    /// Counting walk over the same roots as Execute.
    int64_t Count();
    int64_t CountFiles(const std::string& dirPath, const std::string& criteria, bool recurse);

    bool Cancelled() const { return fCancel; }
    /// Roots the walk takes, in order: Path resolved, or the mount points of MediaTypes.
    std::vector<std::string> Roots() const;

private:
    enum class TMode { Process, Count };
    int64_t Walk(const std::string& dirPath, const std::string& criteria, bool recurse, TMode mode,
                 uint64_t parentDevice, bool top);
    void BeginWalk();

    int64_t fProgress = 0;
    int64_t fFileCount = 0;
    bool fCancel = false;
    bool fWholeComputer = false;
    std::set<std::pair<uint64_t, uint64_t>> fEnteredFolders;
    std::set<std::pair<uint64_t, uint64_t>> fKeptFiles;
    std::vector<std::pair<uint64_t, std::string>> fDeviceTypes; // device -> file system type
};

} // namespace qvx
