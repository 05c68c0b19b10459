/*
 * Carries out an unattended run's selections, and the trashing or moving that follows each one, on
 * result groups held in memory; it also quotes paths for terminal output. Steps run the criteria
 * of Selections first, then MoreSelections. Each step builds a view of the current groups, marks
 * the chosen members Selected and then, when Delete or MoveTo is set, trashes or moves every
 * selected picture with its companions through TrashUnit or MoveUnitToFolder. One TCompanionFinder
 * lives across all steps and is told what has left. After each acting step, pictures that are
 * gone, or in a dry run would be, are removed from their groups.
 */
#include "results/commandactions.h"

#include "platform/files.h"
#include "platform/trash.h"
#include "results/fileactions.h"

#include <algorithm>
#include <set>

namespace qvx {

namespace {

// Say and Complain drop a message when its callback is unset, so a TActionLog with no callbacks
// runs silently.
void Say(const TActionLog& log, const std::string& line) {
    if (log.Done)
        log.Done(line);
}

void Complain(const TActionLog& log, const QString& text) {
    if (log.Problem)
        log.Problem(text);
}

} // namespace

// The path comes back unchanged only when it is valid UTF-8 and its text holds no control
// character. Otherwise every byte is escaped, including the bytes of valid multibyte characters.
// Example: "a", tab, "b" gives $'a\tb'.
std::string PathForTerminal(const std::string& path) {
    if (IsValidUtf8(path)) {
        const QString text = PathForPeople(path);
        // C0, DEL and C1 are all Other_Control.
        if (std::none_of(text.cbegin(), text.cend(),
                         [](QChar c) { return c.category() == QChar::Other_Control; }))
            return path;
    }
    // Every byte that is not printable ASCII as an escape: the shell reads back the same bytes.
    std::string quoted = "$'";
    // b >> 4 and b & 15 pick the two hex digits, so byte 0xE9 becomes \xe9.
    static constexpr char hex[] = "0123456789abcdef";
    for (const char c : path) {
        const auto b = static_cast<unsigned char>(c);
        if (b == '\n') {
            quoted += "\\n";
        } else if (b == '\t') {
            quoted += "\\t";
        } else if (b == '\r') {
            quoted += "\\r";
        } else if (b < 0x20 || b >= 0x7F) {
            quoted += "\\x";
            quoted += hex[b >> 4];
            quoted += hex[b & 15];
        } else {
            // Inside $'...' a quote would end the string and a backslash would start an escape, so
            // both get a backslash: "it's" becomes $'it\'s'.
            if (c == '\'' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
    }
    return quoted + "'";
}

// Group order and sizes are copied as they are, empty groups included. Every picture starts
// unselected.
TResultGroups ResultGroupsOf(const TXmlGroups& groups) {
    TResultGroups out;
    out.reserve(groups.size());
    for (const auto& group : groups) {
        auto& members = out.emplace_back();
        for (const TXmlPicture& p : group)
            members.push_back({p.FileName, p.Width, p.Height, false, p.Differing});
    }
    return out;
}

bool RunCommandActions(TResultGroups& groups, const TCommandActions& actions, const TActionLog& log,
                       const TSelectionProbes& probes) {
    // ok turns false on a failed trash or move but the run goes on. Only Stop ends it early, and
    // then ok is returned as it stands.
    bool ok = true;
    // Pictures of the results are never another's companions, even once they have gone.
    std::set<std::string> listed;
    for (const auto& group : groups)
        for (const TResultPicture& p : group)
            listed.insert(p.FileName);
    // The finder lives across every step, so its MarkGone calls carry what earlier steps removed
    // into later companion lookups.
    TCompanionFinder finder([&listed](const std::string& path) { return listed.count(path) != 0; });
    // With 2 criteria and 1 more selection there are 3 steps, and step 2 calls MoreSelections[0].
    const size_t steps = actions.Selections.size() + actions.MoreSelections.size();
    for (size_t step = 0; step < steps; ++step) {
        // view mirrors groups member for member, so the group and member indices in chosen point
        // straight into groups. It is rebuilt each step, so it holds only pictures still present.
        std::vector<TSelectionGroup> view;
        view.reserve(groups.size());
        for (const auto& group : groups) {
            TSelectionGroup& members = view.emplace_back();
            for (const TResultPicture& p : group)
                members.push_back({p.FileName, p.Width, p.Height,
                                   IsInReferenceFolder(p.FileName, actions.ReferenceFolders) ||
                                       (actions.InCollection && actions.InCollection(p.FileName)),
                                   p.Differing});
        }
        const std::vector<TMemberRef> chosen =
            step < actions.Selections.size()
                ? SelectByCriteria(view, actions.Selections[step], probes)
                : actions.MoreSelections[step - actions.Selections.size()](view);
        // Selected is only ever set, never cleared. Selections add up, and a picture left in place
        // after a failure is tried again at the next step.
        for (const TMemberRef& ref : chosen)
            groups[ref.Group][ref.Member].Selected = true;

        if (!actions.Delete && actions.MoveTo.empty())
            continue;                  // nothing to do with the selection but keep it
        std::set<std::string> planned; // dry-run targets, so later names count them as taken
        std::set<std::string> gone;    // dry run: what a real run would have removed
        // In a dry run, names planned earlier in this step count as taken, so two pictures bound
        // for the same folder get distinct targets. planned starts empty every step.
        const auto taken = [&](const std::string& n) {
            return actions.DryRun ? FileExists(n) || planned.count(n) != 0 : FileExists(n);
        };
        for (auto& group : groups) {
            for (TResultPicture& p : group) {
                if (!p.Selected)
                    continue;
                // Stop is asked before each selected picture. Stopping returns before gone
                // pictures are removed below.
                if (log.Stop && log.Stop())
                    return ok;
                const std::vector<TCompanion> companions =
                    actions.Companions ? finder.UnitOf(p.FileName) : std::vector<TCompanion>();
                // targets, when given, is indexed alongside companions. Trashing passes none, so
                // no arrow is printed.
                const auto with = [&](const std::vector<std::string>& targets) {
                    for (size_t i = 0; i < companions.size(); ++i)
                        Say(log, "  with " + PathForTerminal(companions[i].Path) +
                                     (targets.empty() ? std::string()
                                                      : " -> " + PathForTerminal(targets[i])));
                };
                // Marks the picture and its companions gone, so no later picture in this or any
                // later step takes them as companions.
                const auto leave = [&] {
                    finder.MarkGone(p.FileName);
                    for (const TCompanion& c : companions)
                        finder.MarkGone(c.Path);
                };
                if (actions.Delete) {
                    if (actions.DryRun) {
                        Say(log, "would trash " + PathForTerminal(p.FileName));
                        with({});
                        gone.insert(p.FileName);
                        leave();
                        continue;
                    }
                    TSidecarMerge merge;
                    if (actions.KeepSidecarEdits) {
                        // The kept member is the first in the same group that is unselected and
                        // still on disk. Without one, merge keeps its default status and nothing
                        // is merged.
                        const auto kept =
                            std::find_if(group.begin(), group.end(), [](const auto& m) {
                                return !m.Selected && FileExists(m.FileName);
                            });
                        if (kept != group.end())
                            merge =
                                PlanSidecarMerge(p.FileName, kept->FileName, finder, actions.Xmp);
                        // A damaged or failed plan is reported but does not stop the trashing.
                        // Only a Merge status hands the rewrite to TrashUnit.
                        if (merge.Status == TSidecarMerge::Damaged ||
                            merge.Status == TSidecarMerge::Failed)
                            Complain(log, merge.Message +
                                              QStringLiteral(" The picture goes to the trash "
                                                             "without merging its ratings and "
                                                             "labels."));
                    }
                    const TUnitResult result =
                        TrashUnit(p.FileName, companions,
                                  merge.Status == TSidecarMerge::Merge ? &merge.Rewrite : nullptr);
                    if (result.Status == TUnitResult::Done) {
                        Say(log, "trashed " + PathForTerminal(p.FileName));
                        with({});
                        leave();
                        if (merge.Status == TSidecarMerge::Merge)
                            finder.Forget(ParentFolder(merge.Rewrite.Path));
                    } else if (result.Status == TUnitResult::CannotTrash) {
                        ok = false;
                        // The unit's own error is added on a second line only when companions went
                        // along.
                        Complain(log, QStringLiteral("The file cannot be moved to the trash; it "
                                                     "was left in place: %1")
                                              .arg(PathForPeople(p.FileName)) +
                                          (companions.empty() ? QString()
                                                              : QLatin1Char('\n') + result.Error));
                    } else if (result.Status == TUnitResult::Failed) {
                        ok = false;
                        Complain(log, QStringLiteral("Not moved to the trash: %1: %2")
                                          .arg(PathForPeople(p.FileName), result.Error));
                    }
                } else {
                    if (actions.DryRun) {
                        const std::string oldName = LastPathComponent(p.FileName);
                        // A trailing slash is added once, so "/out" becomes "/out/" and companion
                        // targets join as folder plus name.
                        std::string folder = actions.MoveTo;
                        if (folder.empty() || folder.back() != '/')
                            folder += '/';
                        const auto namesOf = [&](const std::string& target) {
                            std::vector<std::string> names;
                            for (const TCompanion& c : companions)
                                names.push_back(folder + CompanionNameFor(oldName,
                                                                          LastPathComponent(target),
                                                                          c));
                            return names;
                        };
                        // A name counts as taken when it, or any name its companions would get
                        // beside it, exists or is already planned. The whole unit therefore moves
                        // without a clash.
                        const std::string target =
                            MoveTargetName(actions.MoveTo, p.FileName, [&](const std::string& n) {
                                if (taken(n))
                                    return true;
                                const std::vector<std::string> names = namesOf(n);
                                return std::any_of(names.begin(), names.end(), taken);
                            });
                        const std::vector<std::string> targets = namesOf(target);
                        planned.insert(target);
                        planned.insert(targets.begin(), targets.end());
                        gone.insert(p.FileName);
                        leave();
                        Say(log, "would move " + PathForTerminal(p.FileName) + " -> " +
                                     PathForTerminal(target));
                        with(targets);
                        continue;
                    }
                    const TUnitResult result =
                        MoveUnitToFolder(p.FileName, companions, actions.MoveTo);
                    if (result.Status == TUnitResult::Done) {
                        Say(log, "moved " + PathForTerminal(p.FileName) + " -> " +
                                     PathForTerminal(result.Target));
                        std::vector<std::string> targets;
                        for (const TFileAction& a : result.Actions)
                            if (a.Companion)
                                targets.push_back(a.CurrentPath);
                        with(targets);
                        leave();
                    } else if (FileExists(p.FileName)) {
                        ok = false;
                        Complain(log, QStringLiteral("Not moved: %1: %2")
                                          .arg(PathForPeople(p.FileName), result.Error));
                    }
                }
            }
        }
        // Pictures whose files are gone leave the results; their groups keep their places.
        for (auto& group : groups)
            std::erase_if(group, [&](const TResultPicture& p) {
                // In a real run, every picture whose path no longer resolves leaves, whatever
                // removed it. In a dry run, only names in gone leave.
                return actions.DryRun ? gone.count(p.FileName) != 0 : !PathResolves(p.FileName);
            });
    }
    return ok;
}

} // namespace qvx
