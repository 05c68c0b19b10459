/*
 * Picks, for one criterion, the members of each match group to add to the selection.
 * SelectByCriteria walks the groups in order and hands each group to one helper. One is a generic
 * below-the-best rule fed by a size, last-write or EXIF probe, one compares width and height, and
 * one keeps a single member. Every helper skips reference-folder members and appends (group,
 * member) positions. IsInReferenceFolder is the separate test behind those flags and compares
 * cleaned byte paths.
 */
#include "results/selection.h"

#include "picture/decoding/exifrequest.h"
#include "platform/files.h"

#include <algorithm>
#include <filesystem>

namespace qvx {

namespace {

// Selects the members whose value lies strictly below the best judged value of the group.
template <typename TProbe>
void SelectBelowBest(size_t g, const TSelectionGroup& group, const TProbe& probe,
                     std::vector<TMemberRef>& selected) {
    using TValue = typename decltype(probe(std::string()))::value_type;
    // One probe answer per member, asked once, so the second pass compares stored values instead
    // of touching the files again.
    std::vector<std::optional<TValue>> values;
    values.reserve(group.size());
    std::optional<TValue> best;
    for (const auto& m : group) {
        values.push_back(probe(m.FileName));
        // best is the largest judged value; an unjudged member (nullopt) neither sets it nor is
        // selected. When no member is judged, best stays empty, and the second pass never reads it
        // because every values[i] is empty too.
        if (values.back() && (!best || *best < *values.back()))
            best = values.back();
    }
    // Strictly below the best: in a group of 5, 9 and 9 bytes only the 5 is selected and both 9s
    // stay.
    for (size_t i = 0; i < group.size(); ++i)
        if (values[i] && *values[i] < *best && !group[i].InReferenceFolder)
            selected.push_back({g, i});
}

void SelectSmallerDimensions(size_t g, const TSelectionGroup& group,
                             std::vector<TMemberRef>& selected) {
    // The widest and the tallest may be different members. A member goes only when it is below
    // both, so 800x600 and 1000x500 both stay against a maximum of 1000x600.
    int32_t maxW = 0;
    int32_t maxH = 0;
    for (const auto& m : group) {
        maxW = std::max(maxW, m.Width);
        maxH = std::max(maxH, m.Height);
    }
    for (size_t i = 0; i < group.size(); ++i)
        if (group[i].Width < maxW && group[i].Height < maxH && !group[i].InReferenceFolder)
            selected.push_back({g, i});
}

void SelectAllButOne(size_t g, const TSelectionGroup& group, std::vector<TMemberRef>& selected) {
    // With a reference member present, the references are what is kept, so the loop starts at 0
    // and takes every other member; without one, member 0 is the one kept.
    const bool hasReference =
        std::any_of(group.begin(), group.end(), [](const auto& m) { return m.InReferenceFolder; });
    for (size_t i = hasReference ? 0 : 1; i < group.size(); ++i)
        if (!group[i].InReferenceFolder)
            selected.push_back({g, i});
}

// Lexically cleaned byte path without a trailing '/' (the root stays "/").
std::string CleanPath(const std::string& path) {
    // lexically_normal turns "/a//./b/../c/" into "/a/c/", and the loop then strips it to "/a/c";
    // "/" keeps its only slash.
    std::string clean = std::filesystem::path(path).lexically_normal().native();
    while (clean.size() > 1 && clean.back() == '/')
        clean.pop_back();
    return clean;
}

} // namespace

TSelectionProbes::TSelectionProbes()
    : FileSize(FileSizeByName), FileTime(FileTimeByName), ExifDate([](const std::string& path) {
          // Read by a decoder helper, never parsed in this process.
          const TExifAnswer answer = ReadExifInHelper(path);
          // Unreadable EXIF gives nullopt, so the member is not judged. A readable block yields
          // its date value, including the no-EXIF and no-valid-date values the header names, and
          // those take part in the comparison.
          return answer.Readable ? std::optional<double>(answer.DateTime) : std::nullopt;
      }) {}

std::vector<TMemberRef> SelectByCriteria(const std::vector<TSelectionGroup>& groups,
                                         TSelectByCriteria criteria,
                                         const TSelectionProbes& probes) {
    std::vector<TMemberRef> selected;
    for (size_t g = 0; g < groups.size(); ++g) {
        const TSelectionGroup& group = groups[g];
        switch (criteria) {
        case sbcFileSize:
            SelectBelowBest(
                g, group,
                [&](const std::string& file) -> std::optional<int64_t> {
                    // A negative size means the file is missing; it becomes nullopt so the member
                    // is not judged.
                    const int64_t size = probes.FileSize(file);
                    return size < 0 ? std::nullopt : std::optional<int64_t>(size);
                },
                selected);
            break;
        case sbcDimensions:
            SelectSmallerDimensions(g, group, selected);
            break;
        case sbcFileTimeEarlier:
            SelectBelowBest(g, group, probes.FileTime, selected);
            break;
        case sbcEXIFEarlier:
            SelectBelowBest(g, group, probes.ExifDate, selected);
            break;
        case sbcLeave1:
            SelectAllButOne(g, group, selected);
            break;
        }
    }
    return selected;
}

bool IsInReferenceFolder(const std::string& path, const std::vector<std::string>& folders) {
    // Both sides are cleaned alike, so "/a/b/" and "/a/./b" name the same folder.
    const std::string file = CleanPath(path);
    for (const auto& folder : folders) {
        // An empty entry is skipped rather than cleaned, so it matches nothing.
        if (folder.empty())
            continue;
        // A byte prefix must be followed by a '/'. For root /a/b, /a/b/c passes, /a/bc fails at
        // the '/' test, and /a/b itself fails the length test, so a folder is not inside itself.
        // The root's clean form already ends in '/', so any absolute path longer than "/" lies in
        // it.
        const std::string root = CleanPath(folder);
        if (root == "/") {
            if (file.size() > 1 && file[0] == '/')
                return true;
        } else if (file.size() > root.size() + 1 && file.compare(0, root.size(), root) == 0 &&
                   file[root.size()] == '/') {
            return true;
        }
    }
    return false;
}

} // namespace qvx
