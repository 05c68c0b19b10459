/*
 * Reads the kernel mount table and sorts mounts into kinds for the file walk. ParseMountInfo
 * splits each mountinfo line into whitespace fields around the "-" separator and decodes octal
 * escapes. ClassifyMount tests the file-system type against fixed sets and, for a local disk on a
 * /dev node, reads the removable flag under sysBlockPath. FixedMountPoints keeps fixed mounts in
 * table order and drops file systems already covered, while IsSkippedFileSystem names the types
 * that a chosen-folder walk stays out of.
 */
#include "discovery/mounts.h"

#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace qvx {

namespace {

// Only a backslash followed by three octal digits is decoded; a shorter or non-octal sequence is
// copied as it stands.
std::string Unescape(const std::string& field) {
    std::string out;
    out.reserve(field.size());
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            const char a = field[i + 1], b = field[i + 2], c = field[i + 3];
            if (a >= '0' && a <= '7' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                // The digits weigh 64, 8 and 1: "\040" gives 0*64 + 4*8 + 0 = 32, a space.
                out.push_back(static_cast<char>((a - '0') * 64 + (b - '0') * 8 + (c - '0')));
                i += 3;
                continue;
            }
        }
        out.push_back(field[i]);
    }
    return out;
}

bool Contains(const std::set<std::string>& set, const std::string& key) {
    return set.find(key) != set.end();
}

const std::set<std::string>& LocalDiskTypes() {
    static const std::set<std::string> types = {
        "ext2",     "ext3",  "ext4",    "xfs",    "btrfs",    "f2fs",    "zfs",
        "ntfs",     "ntfs3", "exfat",   "vfat",   "msdos",    "fat",     "jfs",
        "reiserfs", "hfs",   "hfsplus", "nilfs2", "bcachefs", "fuseblk",
    };
    return types;
}

const std::set<std::string>& RemoteTypes() {
    static const std::set<std::string> types = {
        "nfs",         "nfs4",  "cifs",        "smb3",      "smbfs",      "ncpfs",
        "9p",          "afs",   "ceph",        "glusterfs", "fuse.sshfs", "sshfs",
        "fuse.rclone", "davfs", "fuse.davfs2", "lustre",    "virtiofs",
    };
    return types;
}

const std::set<std::string>& RamTypes() {
    static const std::set<std::string> types = {"tmpfs", "ramfs", "zram", "devtmpfs"};
    return types;
}

std::string ReadFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

std::vector<TMountEntry> ParseMountInfo(const std::string& text) {
    std::vector<TMountEntry> table;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        std::string word;
        // Splitting on whitespace is sound because mountinfo escapes spaces inside paths.
        while (fields >> word)
            f.push_back(word);
        // id parent major:minor root mountpoint options [optional...] - fstype source super
        size_t dash = 0;
        // The separator follows a variable list of optional fields that begins at index 6, so the
        // search starts there.
        for (size_t i = 6; i < f.size(); ++i) {
            if (f[i] == "-") {
                dash = i;
                break;
            }
        }
        // A line with no separator, or nothing after it, is dropped rather than failing the whole
        // table.
        if (dash == 0 || dash + 1 >= f.size())
            continue;
        TMountEntry e;
        // Field 2 is "major:minor": "8:1" gives Major 8 and Minor 1; a value stoul cannot parse
        // drops just this line.
        const size_t colon = f[2].find(':');
        if (colon == std::string::npos)
            continue;
        try {
            e.Major = static_cast<uint32_t>(std::stoul(f[2].substr(0, colon)));
            e.Minor = static_cast<uint32_t>(std::stoul(f[2].substr(colon + 1)));
        } catch (...) {
            continue;
        }
        e.Root = Unescape(f[3]);
        e.MountPoint = Unescape(f[4]);
        e.FsType = f[dash + 1];
        e.Source = dash + 2 < f.size() ? Unescape(f[dash + 2]) : std::string();
        table.push_back(std::move(e));
    }
    return table;
}

std::vector<TMountEntry> ReadMountTable(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A missing or unreadable file yields an empty table, which leaves a whole-computer walk with
    // no roots.
    if (!in)
        return {};
    std::ostringstream text;
    text << in.rdbuf();
    return ParseMountInfo(text.str());
}

bool IsSkippedFileSystem(const std::string& fsType) {
    static const std::set<std::string> pseudo = {
        "proc",    "sysfs",      "cgroup",           "cgroup2",     "devpts",   "debugfs",
        "tracefs", "securityfs", "pstore",           "bpf",         "configfs", "fusectl",
        "mqueue",  "hugetlbfs",  "autofs",           "binfmt_misc", "efivarfs", "rpc_pipefs",
        "nsfs",    "selinuxfs",  "overlay_internal",
    };
    // Any "fuse." type counts, so FUSE mounts that are not listed as remote are skipped too.
    return Contains(pseudo, fsType) || Contains(RamTypes(), fsType) ||
           Contains(RemoteTypes(), fsType) || fsType.rfind("fuse.", 0) == 0;
}

TMountKind ClassifyMount(const TMountEntry& entry, const std::string& sysBlockPath) {
    const std::string& t = entry.FsType;
    if (Contains(RemoteTypes(), t))
        return TMountKind::Remote;
    if (Contains(RamTypes(), t))
        return TMountKind::RamDisk;
    if (t == "iso9660" || t == "udf")
        return TMountKind::Optical;
    // A local type must also have a /dev source, so a fuseblk or ext4 mount from any other source
    // is Other.
    if (!Contains(LocalDiskTypes(), t) || entry.Source.rfind("/dev/", 0) != 0)
        return TMountKind::Other;
    // Loop devices show file-backed images; they are not disks of this computer.
    if (entry.Major == 7)
        return TMountKind::Other;
    const std::string dev =
        sysBlockPath + "/" + std::to_string(entry.Major) + ":" + std::to_string(entry.Minor);
    std::string removable = ReadFirstLine(dev + "/removable");
    if (removable.empty())
        removable = ReadFirstLine(dev + "/../removable"); // a partition: ask its disk
    // Anything but "1", including an unreadable flag, counts as a fixed disk.
    if (removable == "1")
        return TMountKind::Removable;
    return TMountKind::Fixed;
}

std::vector<std::string> FixedMountPoints(const std::vector<TMountEntry>& table,
                                          const std::string& sysBlockPath) {
    std::vector<std::string> roots;
    std::set<std::pair<uint64_t, std::string>> kept;
    for (const TMountEntry& e : table) {
        if (ClassifyMount(e, sysBlockPath) != TMountKind::Fixed)
            continue;
        // Major in the high 32 bits and minor in the low 32 bits form one key per device.
        const uint64_t device = (static_cast<uint64_t>(e.Major) << 32) | e.Minor;
        bool covered = false;
        // For example, once device 8:2 is kept with root "/", a bind mount of its "/home" folder
        // is covered; an exact repeat of a kept root is covered too.
        for (const auto& k : kept) {
            // The same file system again, or a part of one already walked from its root.
            if (k.first == device && (k.second == e.Root || k.second == "/"))
                covered = true;
        }
        if (covered)
            continue;
        // Table order matters: a mount of a subfolder listed before its file system's root mount
        // is kept, and the root mount is still added after it.
        kept.insert({device, e.Root});
        roots.push_back(e.MountPoint);
    }
    return roots;
}

} // namespace qvx
