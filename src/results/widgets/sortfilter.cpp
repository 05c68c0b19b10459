/*
 * Filters and orders the result groups of a TMatchesModel without changing the model.
 * ComputeGroupOrder builds a permutation of group indices and a hidden flag per group: Passes
 * applies the filters and a keyed sort applies the order. GroupViewStats and GroupViewStatsText
 * summarise what is shown and hidden. ReadGroupView and WriteGroupView keep a TGroupView in the
 * settings, clamping values read back into the ranges the bar allows.
 */
#include "results/widgets/sortfilter.h"

#include "compare/matchscore.h"
#include "platform/bytesize.h"
#include "results/widgets/matchesmodel.h"
#include "settings/inifile.h"

#include <QStringList>

#include <algorithm>
#include <numeric>
#include <string>
#include <string_view>

namespace qvx {

namespace {

const QString Section = QStringLiteral("Results view");
const QString KeySort = QStringLiteral("Sort groups by");
const QString KeyReversed = QStringLiteral("Sort reversed");
const QString KeyMinScore = QStringLiteral("Minimum score");
const QString KeyMaxScore = QStringLiteral("Maximum score");
const QString KeyIdentical = QStringLiteral("Identical files only");
const QString KeyFolders = QStringLiteral("Folders");
const QString KeyMinSize = QStringLiteral("Minimum group size");
const QString KeyPath = QStringLiteral("Path contains");

// Everything before the last slash, without it; a path with no slash gives an empty view. The view
// points into path, so path must outlive it.
std::string_view FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string_view()
                                      : std::string_view(path).substr(0, slash);
}

// Only A to Z are folded; bytes of multibyte UTF-8 characters are 0x80 or higher and pass
// unchanged.
char FoldAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// Letter case ignored; an ASCII needle is searched in the bytes, so 200 000 paths need no
/// conversion to text.
class TPathMatcher {
public:
    // The needle is trimmed, so "  raw " finds "raw"; an all-ASCII needle is also kept lowercased
    // as bytes for Matches.
    explicit TPathMatcher(const QString& text) : fText(text.trimmed()) {
        fAscii =
            std::all_of(fText.begin(), fText.end(), [](QChar c) { return c.unicode() < 0x80; });
        if (fAscii)
            for (const QChar c : fText)
                fFolded.push_back(FoldAscii(static_cast<char>(c.unicode())));
    }
    bool Empty() const { return fText.isEmpty(); }
    bool Matches(const std::string& path) const {
        if (!fAscii)
            return QString::fromUtf8(path.data(), static_cast<qsizetype>(path.size()))
                .contains(fText, Qt::CaseInsensitive);
        // Each path byte is folded and compared with the already folded needle, so the needle
        // "RAW" matches "/photos/Raw/a.jpg".
        const auto it = std::search(path.begin(), path.end(), fFolded.begin(), fFolded.end(),
                                    [](char a, char b) { return FoldAscii(a) == b; });
        return it != path.end();
    }

private:
    QString fText;
    bool fAscii = true;
    std::string fFolded;
};

// Checks the filters in turn and returns at the first one failed. A group's rows are contiguous:
// count rows from GroupFirstRow on.
bool Passes(const TMatchesModel& model, int group, const TGroupView& view,
            const TPathMatcher& path) {
    const int count = model.GroupSize(group);
    if (count < view.MinGroupSize)
        return false;
    const int first = model.GroupFirstRow(group);
    // The score is checked only when the range is narrowed from 0 to 100.
    if (view.MinScore > 0 || view.MaxScore < 100) {
        // As the command line does: a member without a count leaves the group's score unknown.
        for (int row = first; row < first + count; ++row)
            if (model.Facts(row).Differing < 0)
                return false;
        const double score = ScorePercent(model.GroupDiffering(group), model.AllowedPositions());
        if (score < view.MinScore || score > view.MaxScore)
            return false;
    }
    if (view.IdenticalOnly) {
        bool identical = false;
        for (int row = first; row < first + count && !identical; ++row)
            identical = model.Facts(row).IdenticalFile;
        if (!identical)
            return false;
    }
    // Every member's folder is compared with the first one's, so one is true when all share it;
    // OneFolder wants true, DifferentFolders wants false.
    if (view.Folders != TFolderFilter::Any && count > 0) {
        const std::string_view folder = FolderOf(model.FileData(first).FileName);
        bool one = true;
        for (int row = first + 1; row < first + count && one; ++row)
            one = FolderOf(model.FileData(row).FileName) == folder;
        if (one != (view.Folders == TFolderFilter::OneFolder))
            return false;
    }
    if (!path.Empty()) {
        bool found = false;
        for (int row = first; row < first + count && !found; ++row)
            found = path.Matches(model.FileData(row).FileName);
        if (!found)
            return false;
    }
    return true;
}

} // namespace

// The default view filters nothing: a minimum size of 2 is the default, and the path text counts
// only after trimming, so blanks alone filter nothing.
bool TGroupView::Filters() const {
    return MinScore > 0 || MaxScore < 100 || IdenticalOnly || Folders != TFolderFilter::Any ||
           MinGroupSize > 2 || !PathText.trimmed().isEmpty();
}

bool GroupPasses(const TMatchesModel& model, int group, const TGroupView& view) {
    return Passes(model, group, view, TPathMatcher(view.PathText));
}

// Negative sizes count as 0. Example: members of 5, 3 and 2 MB give 10 − 5 = 5 MB; a single member
// gives 0.
int64_t GroupSpaceWon(const TMatchesModel& model, int group) {
    const int first = model.GroupFirstRow(group);
    int64_t total = 0, largest = 0;
    for (int row = first; row < first + model.GroupSize(group); ++row) {
        const int64_t size = std::max<int64_t>(model.Facts(row).Size, 0);
        total += size;
        largest = std::max(largest, size);
    }
    return total - largest;
}

TGroupOrder ComputeGroupOrder(const TMatchesModel& model, const TGroupView& view) {
    TGroupOrder result;
    if (!view.Active())
        return result;
    const int groups = model.GroupCount();
    result.Order.resize(static_cast<size_t>(groups));
    std::iota(result.Order.begin(), result.Order.end(), 0);
    result.Hidden.assign(static_cast<size_t>(groups), 0);
    // Hidden is filled only when a filter is set; one matcher serves all groups, so the needle is
    // folded once.
    if (view.Filters()) {
        const TPathMatcher path(view.PathText);
        for (int g = 0; g < groups; ++g)
            result.Hidden[static_cast<size_t>(g)] = !Passes(model, g, view, path);
    }
    // Each sort's natural direction puts what most wants a look first; ties keep the search's
    // order whichever way round.
    const auto sortBy = [&](auto key, bool ascending) {
        using TKey = decltype(key(0));
        // Keys are computed once per group rather than in each comparison, since a key such as
        // space won walks every member.
        std::vector<TKey> keys(static_cast<size_t>(groups));
        for (int g = 0; g < groups; ++g)
            keys[static_cast<size_t>(g)] = key(g);
        // up means the smaller key comes first: Score and Folder are ascending, SpaceWon and Size
        // descending, and Reversed flips each.
        const bool up = ascending != view.Reversed;
        std::sort(result.Order.begin(), result.Order.end(), [&](int a, int b) {
            const TKey& ka = keys[static_cast<size_t>(a)];
            const TKey& kb = keys[static_cast<size_t>(b)];
            if (ka < kb)
                return up;
            if (kb < ka)
                return !up;
            // Equal keys fall back to the group index, ascending either way, which keeps the
            // ordering strict and the search's order among ties.
            return a < b;
        });
    };
    switch (view.Sort) {
    case TGroupSort::Position:
        if (view.Reversed)
            std::reverse(result.Order.begin(), result.Order.end());
        break;
    case TGroupSort::Score: {
        // Not counted sorts after every counted score.
        const int32_t allowed = model.AllowedPositions();
        sortBy(
            [&](int g) {
                // A negative differing count means not counted; 1e300 lies above any percent, so
                // ascending puts those groups last and Reversed puts them first.
                const int32_t differing = model.GroupDiffering(g);
                return differing < 0 ? 1e300 : ScorePercent(differing, allowed);
            },
            true);
        break;
    }
    case TGroupSort::SpaceWon:
        sortBy([&](int g) { return GroupSpaceWon(model, g); }, false);
        break;
    case TGroupSort::Size:
        sortBy([&](int g) { return model.GroupSize(g); }, false);
        break;
    case TGroupSort::Folder:
        sortBy(
            [&](int g) {
                // An empty group gets the empty folder, which sorts before any other folder in
                // ascending order.
                return model.GroupSize(g) == 0
                           ? std::string_view()
                           : FolderOf(model.FileData(model.GroupFirstRow(g)).FileName);
            },
            true);
        break;
    }
    return result;
}

// A group counts as hidden only when hidden has a non-zero entry for it; a shorter or empty vector
// leaves the rest shown.
TGroupViewStats GroupViewStats(const TMatchesModel& model, const std::vector<char>& hidden) {
    TGroupViewStats stats;
    for (int g = 0; g < model.GroupCount(); ++g) {
        const int count = model.GroupSize(g);
        if (count == 0)
            continue;
        if (!hidden.empty() && static_cast<size_t>(g) < hidden.size() &&
            hidden[static_cast<size_t>(g)]) {
            ++stats.HiddenGroups;
            stats.HiddenPictures += count;
        } else {
            ++stats.ShownGroups;
            stats.ShownSpaceWon += GroupSpaceWon(model, g);
        }
    }
    return stats;
}

QString GroupViewStatsText(const TGroupViewStats& stats) {
    const auto groups = [](int count) {
        return QString::number(count) +
               (count == 1 ? QStringLiteral(" group") : QStringLiteral(" groups"));
    };
    // Example: 3 shown groups and 1 hidden group of 4 pictures give "3 groups shown · they could
    // win … · the filter hides 1 group (4 pictures)".
    QString text = QStringLiteral("%1 shown \u00b7 they could win %2")
                       .arg(groups(stats.ShownGroups), FormatByteSize(stats.ShownSpaceWon));
    if (stats.HiddenGroups > 0)
        text += QStringLiteral(" \u00b7 the filter hides %1 (%2 pictures)")
                    .arg(groups(stats.HiddenGroups))
                    .arg(stats.HiddenPictures);
    return text;
}

TGroupView ReadGroupView(const TIniFile& ini) {
    TGroupView view;
    const int sort = ini.ReadInteger(Section, KeySort, 0);
    // A stored number outside the enum falls back to Position.
    view.Sort = sort >= 0 && sort <= static_cast<int>(TGroupSort::Folder)
                    ? static_cast<TGroupSort>(sort)
                    : TGroupSort::Position;
    view.Reversed = ini.ReadBool(Section, KeyReversed, false);
    view.MinScore = std::clamp(ini.ReadInteger(Section, KeyMinScore, 0), 0, 100);
    // The maximum is clamped to at least the minimum read, so a stored 80 and 30 come back as 80
    // and 80.
    view.MaxScore = std::clamp(ini.ReadInteger(Section, KeyMaxScore, 100), view.MinScore, 100);
    view.IdenticalOnly = ini.ReadBool(Section, KeyIdentical, false);
    const int folders = ini.ReadInteger(Section, KeyFolders, 0);
    view.Folders = folders >= 0 && folders <= static_cast<int>(TFolderFilter::OneFolder)
                       ? static_cast<TFolderFilter>(folders)
                       : TFolderFilter::Any;
    // Kept within 2 to 100000, the range of the bar's spin box.
    view.MinGroupSize = std::clamp(ini.ReadInteger(Section, KeyMinSize, 2), 2, 100000);
    view.PathText = ini.ReadString(Section, KeyPath, QString());
    return view;
}

void WriteGroupView(TIniFile& ini, const TGroupView& view) {
    ini.WriteInteger(Section, KeySort, static_cast<int>(view.Sort));
    ini.WriteBool(Section, KeyReversed, view.Reversed);
    ini.WriteInteger(Section, KeyMinScore, view.MinScore);
    ini.WriteInteger(Section, KeyMaxScore, view.MaxScore);
    ini.WriteBool(Section, KeyIdentical, view.IdenticalOnly);
    ini.WriteInteger(Section, KeyFolders, static_cast<int>(view.Folders));
    ini.WriteInteger(Section, KeyMinSize, view.MinGroupSize);
    ini.WriteString(Section, KeyPath, view.PathText);
}

} // namespace qvx
