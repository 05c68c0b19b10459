#pragma once
// The order and the filter of the results list: which groups are shown and in which order.
// Tiles and group numbers stay as the search made them; only the view order changes.

#include <QString>

#include <cstdint>
#include <vector>

namespace qvx {

class TIniFile;
class TMatchesModel;

enum class TGroupSort : int {
    Position, ///< the order of the search
    Score,    ///< the group's weakest member's score, closest first
    SpaceWon, ///< space won by deleting all but the largest member, most first
    Size,     ///< members, most first
    Folder,   ///< folder of the first member, A to Z
};

enum class TFolderFilter : int {
    Any,
    DifferentFolders, ///< groups whose members lie in more than one folder
    OneFolder,        ///< groups whose members all lie in one folder
};

/// What the order and filter bar asks for. The default asks for nothing: the list is then
/// exactly the search's.
struct TGroupView {
    TGroupSort Sort = TGroupSort::Position;
    bool Reversed = false; ///< the other way round from the sort's natural direction
    int MinScore = 0;      ///< percent
    int MaxScore = 100;    ///< percent
    bool IdenticalOnly = false;
    TFolderFilter Folders = TFolderFilter::Any;
    int MinGroupSize = 2;
    QString PathText; ///< a member's path must contain it (letter case ignored)

    bool Sorts() const { return Sort != TGroupSort::Position || Reversed; }
    bool Filters() const;
    bool Active() const { return Sorts() || Filters(); }
    friend bool operator==(const TGroupView&, const TGroupView&) = default;
};

/// A view order over the groups: every group once, and which of them are hidden.
struct TGroupOrder {
    std::vector<int> Order;   ///< group identifiers in screen order
    std::vector<char> Hidden; ///< per group identifier
};

/// The order and hidden flags for view; both empty when the view asks for nothing.
TGroupOrder ComputeGroupOrder(const TMatchesModel& model, const TGroupView& view);

/// Whether one group passes view's filters.
bool GroupPasses(const TMatchesModel& model, int group, const TGroupView& view);

/// Bytes that deleting all members of a group but its largest would free.
int64_t GroupSpaceWon(const TMatchesModel& model, int group);

struct TGroupViewStats {
    int HiddenGroups = 0;   ///< groups with pictures that the filter hides
    int HiddenPictures = 0; ///< their pictures
    int ShownGroups = 0;
    int64_t ShownSpaceWon = 0; ///< what the shown groups could win
};
/// hidden: per group (empty: none hidden). Groups without pictures count nowhere.
TGroupViewStats GroupViewStats(const TMatchesModel& model, const std::vector<char>& hidden);
/// "120 groups shown · they could win 1.20 GB", with what the filter hides when it does.
QString GroupViewStatsText(const TGroupViewStats& stats);

/// Section "Results view" of the settings.
TGroupView ReadGroupView(const TIniFile& ini);
void WriteGroupView(TIniFile& ini, const TGroupView& view);

} // namespace qvx
