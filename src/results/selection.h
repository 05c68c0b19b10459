#pragma once
/// Select by criteria: which pictures of each match group lose against the group's best one.
///
/// Pure: the results come in as groups of members, file facts come from injectable probes, and
/// the answer is the list of members to add to the selection (nothing is ever taken out of it).
///
/// Rules every criterion keeps:
/// - a member is selected only when its value is strictly below the group's best value, so
///   members sharing the best value all stay, and so does at least one member of every group;
/// - the best value is taken over the members that can be judged; a member that cannot be
///   judged (its file gone, its EXIF block unreadable) is never selected and does not count;
/// - members in a reference folder are never selected, but their values do count as the best.
/// Leave 1 keeps the first member of a group, or all its reference members when it has any.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qvx {

enum TSelectByCriteria {
    sbcFileSize,        ///< smaller file size
    sbcDimensions,      ///< narrower and lower than the widest and the tallest member
    sbcFileTimeEarlier, ///< earlier last-write time
    sbcEXIFEarlier,     ///< earlier EXIF date
    sbcLeave1           ///< every member but the first
};

struct TSelectionMember {
    std::string FileName; ///< native byte path
    int32_t Width = 0;
    int32_t Height = 0;
    bool InReferenceFolder = false;
    /// The member's best count of differing positions within its group (-1: not counted);
    /// read by the keep-the-best rules only.
    int32_t Differing = -1;
};
using TSelectionGroup = std::vector<TSelectionMember>;

struct TSelectionProbes {
    /// Size in bytes, -1 when the file is missing.
    std::function<int64_t(const std::string&)> FileSize;
    /// Last-write time as a local date-time value; nullopt when the file is missing.
    std::function<std::optional<double>(const std::string&)> FileTime;
    /// EXIF date as a date-time value (0: no EXIF, -700000.0: block without a valid date);
    /// nullopt when the file cannot be read now.
    std::function<std::optional<double>(const std::string&)> ExifDate;

    /// The real file system and EXIF reader.
    TSelectionProbes();
};

struct TMemberRef {
    size_t Group = 0;
    size_t Member = 0;
    friend bool operator==(const TMemberRef&, const TMemberRef&) = default;
};

/// Members the criterion selects, in group order and list order within a group. Each file is
/// asked once.
std::vector<TMemberRef> SelectByCriteria(const std::vector<TSelectionGroup>& groups,
                                         TSelectByCriteria criteria,
                                         const TSelectionProbes& probes = TSelectionProbes());

/// Whether path lies inside one of the folders (at any depth). Compared component by component
/// on the bytes after a lexical clean-up ("//", "/./", "..", trailing "/"), so /a/bc is not
/// inside /a/b. Links are not resolved: give folders as the search sees them.
bool IsInReferenceFolder(const std::string& path, const std::vector<std::string>& folders);

} // namespace qvx
