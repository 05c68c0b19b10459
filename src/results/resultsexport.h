#pragma once
// The results as JSON and CSV for scripts: the same groups the XML describes, plus (in JSON)
// the settings used, the counts and the files that could not be read. Paths that are not valid
// UTF-8 show U+FFFD in text; JSON also carries their exact bytes, so a script can act on the real
// file.

#include "picture/cvtypes.h"
#include "results/xmlexport.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qvx {

inline constexpr int ResultsJsonFormatVersion = 1;

/// A listed file that could not be read.
struct TResultsProblem {
    std::string Path;   ///< native path
    std::string Reason; ///< for people, UTF-8
};

/// A matching pair of a group, by the members' positions in the group as written.
struct TResultsPair {
    int32_t First = 0;
    int32_t Second = 0;
    uint8_t Via = 0;        ///< TMatchVia bits
    int32_t Differing = -1; ///< -1: not counted
};

/// What the JSON records beside the groups.
struct TResultsSummary {
    std::string Folder; ///< native path searched; empty: every fixed disk
    QStringList Extensions;
    TCompareParameters Parameters; ///< its Match tells which match options were on
    int Difference = 0;            ///< tenths of a percent, as set
    int Threads = 0;
    int64_t PictureCount = 0; ///< pictures the search compared
    int64_t HiddenPairs = 0;  ///< matching pairs that stored decisions kept out of the groups
    QString ProgramVersion;
    std::vector<TResultsProblem> Problems; ///< in list order
    /// Per group, which members matched which (so a reopened group keeps them); empty or
    /// shorter than the groups: none written for the rest.
    std::vector<std::vector<TResultsPair>> GroupPairs;
    /// A search of new pictures against a collection: its folders (native paths), and which
    /// pictures are the collection's (null: none is).
    std::vector<std::string> CollectionFolders;
    std::function<bool(const std::string&)> InCollection;
};

/// Last write of the file at path (links not followed) in milliseconds since the epoch, as
/// the JSON's "modified" records it; nullopt when nothing is there.
std::optional<int64_t> ResultsFileModified(const std::string& path);

QByteArray ResultsJsonDocument(const TXmlGroups& groups, const TResultsSummary& summary);

/// Header "group,path,size,width,height,differing,score,identical,companions", then one row per
/// picture;
/// RFC 4180 (CR LF, fields quoted when they hold a comma, a quote or a line break), UTF-8.
/// differing: the member's best count within its group; score: that count as a percentage of
/// allowedDifferentPixels, two decimals (both empty when not counted); identical: "true" when
/// another member has the same bytes, else "false"; companions: the paths of the picture's
/// companion files (results/companions.h) joined by ";", empty when it has none.
QByteArray ResultsCsvDocument(const TXmlGroups& groups, int32_t allowedDifferentPixels = 0);

/// Writes bytes to a native path atomically; false with *error on failure.
bool SaveResultsFile(const std::string& fileName, const QByteArray& bytes, QString* error);

} // namespace qvx
