#pragma once
/// Keep-the-best rules: an ordered list of criteria that picks, in each match group, the one
/// member to keep; every other member is selected. Each criterion only breaks the ties the ones
/// before it leave; after the last, the first member in list order wins.
///
/// Text form (a comma-separated list that needs no quoting in a shell):
///   dimensions            largest pixel count (width x height)
///   filesize              largest file
///   oldest / newest       earliest / latest modification date
///   exif                  earliest EXIF date; members without one rank last
///   score                 lowest count of differing positions against the group
///   folder=/a:/b          inside one of the folders (at any depth), earlier folders first
///   path=GLOB             full path matches the glob ('*' and '?' also match '/')
///   notpath=GLOB          full path does not match the glob
///   format=raw/jpg/png    by extension, earlier formats first; "raw" is every camera RAW
///                         extension the program reads, "jpg" also jpeg/jpe/jfif, "tif" tiff
/// In values, "%2C" stands for ',', "%3A" for ':', "%2F" for '/' (in formats only) and "%25"
/// for '%', so any folder or pattern can be written.
///
/// Guarantees, whatever the rules:
///  - reference members are never selected; when the member the rules keep is not a reference
///    member but the group has one, the group is flagged so a person can look;
///  - members whose file is gone are neither kept nor selected (the keeper is chosen among the
///    files still there; a group with none left selects nothing);
///  - at least one member of every group stays unselected.
/// A criterion that cannot judge a member (no EXIF date, no count) ranks it after those it can.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "results/selection.h"

namespace qvx {

enum class TKeepCriterion : uint8_t {
    Dimensions,
    FileSize,
    Oldest,
    Newest,
    Exif,
    Score,
    Folder,
    Path,
    NotPath,
    Format
};

struct TKeepRule {
    TKeepCriterion Criterion = TKeepCriterion::Dimensions;
    /// Folder: the folders; Path/NotPath: the glob (one entry); Format: lower-case extensions
    /// without the dot, or "raw". Empty for the others.
    std::vector<std::string> Values;
    friend bool operator==(const TKeepRule&, const TKeepRule&) = default;
};
using TKeepRules = std::vector<TKeepRule>;

/// The rules of text, or nullopt with *error set ("unknown rule "x"; valid rules: ...").
/// Blanks around names and values are ignored; names are matched without regard to case.
std::optional<TKeepRules> ParseKeepRules(std::string_view text, std::string* error = nullptr);

/// The text form of rules; ParseKeepRules gives the same rules back.
std::string KeepRulesText(const TKeepRules& rules);

/// "dimensions, filesize, oldest, newest, exif, score, folder=DIR:DIR, path=GLOB,
/// notpath=GLOB, format=EXT/EXT": for messages that reject a rule.
std::string KeepRuleNames();

/// The folders named by folder rules that are not existing folders now.
std::vector<std::string> MissingKeepFolders(const TKeepRules& rules);

struct TKeepResult {
    std::vector<TMemberRef> Selected; ///< in group order, list order within a group
    /// Per group, the member the rules keep; nullopt when no file of the group is left.
    std::vector<std::optional<size_t>> Kept;
    /// Groups whose reference member is not the one the rules keep, in group order.
    std::vector<size_t> Flagged;
};

/// Applies rules to every group. Files are asked through probes (only for members a rule
/// still has to tell apart, each file at most once per fact); the EXIF date is read by a
/// decoder helper as the selection by EXIF date does. Stops early, returning what was decided
/// for the groups before, when stop turns true.
TKeepResult ApplyKeepRules(const std::vector<TSelectionGroup>& groups, const TKeepRules& rules,
                           const TSelectionProbes& probes = TSelectionProbes(),
                           const std::atomic<bool>* stop = nullptr);

} // namespace qvx
