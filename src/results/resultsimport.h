#pragma once
// Saved results read back: a results JSON (what "Save results..." and quorvex-cli --json write)
// or an XML export, told apart by their content, into match groups as a search hands them to
// the list. Every file is looked at on disk: those gone or changed since they were saved are
// left out and counted, and a group left with fewer than two pictures leaves.

#include "compare/matchlist.h"
#include "results/resultsexport.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvx {

/// One group as it goes back into the list.
struct TImportedGroup {
    /// Via, Partner, Differing and IdenticalFile as saved (Partner from the pairs when the
    /// file has them).
    TMatchGroup Members;
    /// Which members matched which; empty when the file records none (XML, older JSON).
    std::vector<TMatchItem> Pairs;
    /// Positions in Members of the pictures that were selected, ascending.
    std::vector<int> Selected;
    /// Positions in Members of the pictures of the collection new pictures were checked
    /// against, ascending.
    std::vector<int> Collection;
};

enum class TResultsReadStatus {
    Opened,
    Unreadable, ///< the file could not be read at all
    Newer,      ///< a results JSON of a later format version
    Damaged,    ///< not well-formed JSON or XML, or a results file with broken parts
    Foreign,    ///< well-formed, but not results of this program
};

enum class TResultsFileKind { Json, Xml };

struct TResultsImport {
    TResultsReadStatus Status = TResultsReadStatus::Opened;
    QString Error; ///< for people; empty when opened
    TResultsFileKind Kind = TResultsFileKind::Json;
    std::vector<TImportedGroup> Groups;
    int64_t DroppedVanished = 0; ///< pictures no longer there
    int64_t DroppedChanged = 0;  ///< pictures whose size or last write differs from the saved
    /// The settings' allowed different positions, which scores are shares of; JSON only.
    std::optional<int32_t> AllowedDifferentPixels;
    /// What a JSON records of its search (folder, types, parameters, counts, program; no
    /// problems), so that saving the list again keeps it; nullopt for the XML.
    std::optional<TResultsSummary> Summary;

    bool Opened() const { return Status == TResultsReadStatus::Opened; }
    int64_t Dropped() const { return DroppedVanished + DroppedChanged; }
};

/// Reads a document. displayName names the file in messages. A file counts as changed when its
/// size differs from the saved one, or its last write from the saved "modified" where the JSON
/// has one (the XML has sizes only). A path listed a second time is left out.
TResultsImport ReadResultsDocument(const QByteArray& bytes, const QString& displayName);

/// Reads the file at path (native bytes) with ReadResultsDocument.
TResultsImport ReadResultsFile(const std::string& path);

} // namespace qvx
