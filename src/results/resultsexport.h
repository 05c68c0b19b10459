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
#include <string>
#include <vector>

namespace qvx {

inline constexpr int ResultsJsonFormatVersion = 1;

/// A listed file that could not be read.
struct TResultsProblem {
    std::string Path;   ///< native path
    std::string Reason; ///< for people, UTF-8
};

/// What the JSON records beside the groups.
struct TResultsSummary {
    std::string Folder; ///< native path searched; empty: every fixed disk
    QStringList Extensions;
    TCompareParameters Parameters; ///< its Match tells which match options were on
    int Difference = 0;            ///< tenths of a percent, as set
    int Threads = 0;
    int64_t PictureCount = 0; ///< pictures the search compared
    QString ProgramVersion;
    std::vector<TResultsProblem> Problems; ///< in list order
};

QByteArray ResultsJsonDocument(const TXmlGroups& groups, const TResultsSummary& summary);

/// Header "group,path,size,width,height,differing,score,identical", then one row per picture;
/// RFC 4180 (CR LF, fields quoted when they hold a comma, a quote or a line break), UTF-8.
/// differing: the member's best count within its group; score: that count as a percentage of
/// allowedDifferentPixels, two decimals (both empty when not counted); identical: "true" when
/// another member has the same bytes, else "false".
QByteArray ResultsCsvDocument(const TXmlGroups& groups, int32_t allowedDifferentPixels = 0);

/// Writes bytes to a native path atomically; false with *error on failure.
bool SaveResultsFile(const std::string& fileName, const QByteArray& bytes, QString* error);

} // namespace qvx
