#pragma once
// The mount table as the file walk needs it: which mounts are fixed local disks, and which
// file systems a walk of a chosen folder must not enter.

#include <cstdint>
#include <string>
#include <vector>

namespace qvx {

struct TMountEntry {
    uint32_t Major = 0;
    uint32_t Minor = 0;
    std::string Root;       ///< folder of the file system that is mounted
    std::string MountPoint; ///< where it is mounted
    std::string FsType;
    std::string Source;
};

/// Parses a /proc/self/mountinfo text (octal escapes such as \040 decoded).
std::vector<TMountEntry> ParseMountInfo(const std::string& text);

/// Reads and parses a mountinfo file; empty when it cannot be read.
std::vector<TMountEntry> ReadMountTable(const std::string& path);

enum class TMountKind { Fixed, Removable, Remote, Optical, RamDisk, Other };

/// Classifies one mount. sysBlockPath is normally "/sys/dev/block" (tests pass a fake one).
TMountKind ClassifyMount(const TMountEntry& entry, const std::string& sysBlockPath);

/// Mount points of the fixed local disks, in mount-table order; a device and root already
/// kept (bind mount, same file system mounted twice) is dropped.
std::vector<std::string> FixedMountPoints(const std::vector<TMountEntry>& table,
                                          const std::string& sysBlockPath);

/// File systems a walk of a chosen folder does not enter: pseudo, RAM-disk and network.
bool IsSkippedFileSystem(const std::string& fsType);

} // namespace qvx
