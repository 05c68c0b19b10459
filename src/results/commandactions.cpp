#include "results/commandactions.h"

#include "platform/files.h"
#include "platform/trash.h"
#include "results/fileactions.h"

#include <algorithm>
#include <set>

namespace qvx {

namespace {

void Say(const TActionLog& log, const std::string& line) {
    if (log.Done)
        log.Done(line);
}

void Complain(const TActionLog& log, const QString& text) {
    if (log.Problem)
        log.Problem(text);
}

} // namespace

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
            if (c == '\'' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
    }
    return quoted + "'";
}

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
    bool ok = true;
    const size_t steps = actions.Selections.size() + actions.MoreSelections.size();
    for (size_t step = 0; step < steps; ++step) {
        std::vector<TSelectionGroup> view;
        view.reserve(groups.size());
        for (const auto& group : groups) {
            TSelectionGroup& members = view.emplace_back();
            for (const TResultPicture& p : group)
                members.push_back({p.FileName, p.Width, p.Height,
                                   IsInReferenceFolder(p.FileName, actions.ReferenceFolders),
                                   p.Differing});
        }
        const std::vector<TMemberRef> chosen =
            step < actions.Selections.size()
                ? SelectByCriteria(view, actions.Selections[step], probes)
                : actions.MoreSelections[step - actions.Selections.size()](view);
        for (const TMemberRef& ref : chosen)
            groups[ref.Group][ref.Member].Selected = true;

        if (!actions.Delete && actions.MoveTo.empty())
            continue;                  // nothing to do with the selection but keep it
        std::set<std::string> planned; // dry-run targets, so later names count them as taken
        std::set<std::string> gone;    // dry run: what a real run would have removed
        for (auto& group : groups) {
            for (TResultPicture& p : group) {
                if (!p.Selected)
                    continue;
                if (log.Stop && log.Stop())
                    return ok;
                if (actions.Delete) {
                    if (actions.DryRun) {
                        Say(log, "would trash " + PathForTerminal(p.FileName));
                        gone.insert(p.FileName);
                        continue;
                    }
                    const TTrashResult result = MoveToTrash(p.FileName);
                    if (result.Status == TTrashStatus::Trashed) {
                        Say(log, "trashed " + PathForTerminal(p.FileName));
                    } else if (result.Status == TTrashStatus::CannotTrash) {
                        ok = false;
                        Complain(log, QStringLiteral("The file cannot be moved to the trash; it "
                                                     "was left in place: %1")
                                          .arg(PathForPeople(p.FileName)));
                    } else if (result.Status == TTrashStatus::Failed) {
                        ok = false;
                        Complain(log, QStringLiteral("Not moved to the trash: %1: %2")
                                          .arg(PathForPeople(p.FileName), result.Error));
                    }
                } else {
                    if (actions.DryRun) {
                        const std::string target =
                            MoveTargetName(actions.MoveTo, p.FileName, [&](const std::string& n) {
                                return FileExists(n) || planned.count(n) != 0;
                            });
                        planned.insert(target);
                        gone.insert(p.FileName);
                        Say(log, "would move " + PathForTerminal(p.FileName) + " -> " +
                                     PathForTerminal(target));
                        continue;
                    }
                    const TMoveResult result = MoveFileToFolder(p.FileName, actions.MoveTo);
                    if (result.Ok) {
                        Say(log, "moved " + PathForTerminal(p.FileName) + " -> " +
                                     PathForTerminal(result.Target));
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
                return actions.DryRun ? gone.count(p.FileName) != 0 : !PathResolves(p.FileName);
            });
    }
    return ok;
}

} // namespace qvx
