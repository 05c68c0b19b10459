#pragma once
/// The follow-up actions of an unattended run on results held in memory: each selection option
/// in argument order, followed at once by sending the selected pictures to the trash or moving
/// them into a folder. Never deletes anything permanently.

#include "results/selection.h"
#include "results/sidecarmerge.h"
#include "results/xmlexport.h"

#include <QString>

#include <functional>
#include <string>
#include <vector>

namespace qvx {

struct TResultPicture {
    std::string FileName; ///< native path
    int32_t Width = 0;
    int32_t Height = 0;
    bool Selected = false;
    int32_t Differing = -1; ///< best count within the group; the keep rules' score
};
/// Groups keep their positions; a group whose pictures are all gone stays, empty.
using TResultGroups = std::vector<std::vector<TResultPicture>>;

TResultGroups ResultGroupsOf(const TXmlGroups& groups);

struct TCommandActions {
    std::vector<TSelectByCriteria> Selections; ///< in argument order
    bool Delete = false;                       ///< to the trash; wins over MoveTo
    std::string MoveTo;                        ///< folder
    bool DryRun = false;                       ///< say what would happen, touch nothing
    std::vector<std::string> ReferenceFolders; ///< pictures in them are never selected
    /// Whether a picture is one of the collection the search checked new pictures against;
    /// such pictures are never selected either. Unset: none is.
    std::function<bool(const std::string&)> InCollection;
    /// Selections made otherwise (keep-the-best rules), run after Selections in the same way:
    /// each is given the groups as the criteria see them and answers the members to select.
    std::vector<std::function<std::vector<TMemberRef>(const std::vector<TSelectionGroup>&)>>
        MoreSelections;
    /// A picture takes its companion files along (results/companions.h); off: the pictures
    /// alone.
    bool Companions = true;
    /// Before a picture goes to the trash while its group keeps a member, its sidecar's
    /// ratings and labels are merged into the kept member's sidecar (sidecarmerge.h). Not in a
    /// dry run.
    bool KeepSidecarEdits = false;
    TXmpWorker Xmp; ///< does the merge's parsing (KeepSidecarEdits)
};

struct TActionLog {
    /// One line per file acted on (or, dry, that would be): "trashed PATH",
    /// "moved PATH -> TARGET", "would trash PATH", "would move PATH -> TARGET", each followed
    /// by a line per companion file that goes with it: "  with COMPANION" ("  with COMPANION ->
    /// TARGET" for moves). Paths as PathForTerminal gives them.
    std::function<void(const std::string&)> Done;
    /// A file that could not be trashed or moved, or a merge skipped, for people.
    std::function<void(const QString&)> Problem;
    /// Asked before each file; true ends the run there (an interrupt).
    std::function<bool()> Stop;
};

/// A path for a line of text on a terminal: as it is when it is valid UTF-8 without control
/// characters, else in the shell's $'...' form, so a name can neither forge a line nor move
/// the cursor, and the shell still reads it back as the same bytes.
std::string PathForTerminal(const std::string& path);

/// Runs the actions on groups. Selections add up (a picture that could not be trashed or moved
/// stays selected); after each action every picture whose file is gone leaves the groups (in a
/// dry run: those that would be gone). False when some file could not be trashed or moved.
bool RunCommandActions(TResultGroups& groups, const TCommandActions& actions, const TActionLog& log,
                       const TSelectionProbes& probes = {});

} // namespace qvx
