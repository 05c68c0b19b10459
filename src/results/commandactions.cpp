#include "results/commandactions.h"

#include "platform/files.h"
#include "platform/trash.h"
#include "results/fileactions.h"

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

// Length of the valid UTF-8 sequence of a printable character at text[i]; 0 for a control
// character (C0, DEL, C1) or bytes that are not valid UTF-8.
size_t PrintableAt(const std::string& text, size_t i) {
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char first = byte(i);
    if (first < 0x20 || first == 0x7F)
        return 0;
    if (first < 0x80)
        return 1;
    size_t length = 0;
    uint32_t code = 0;
    if ((first & 0xE0) == 0xC0) {
        length = 2;
        code = first & 0x1F;
    } else if ((first & 0xF0) == 0xE0) {
        length = 3;
        code = first & 0x0F;
    } else if ((first & 0xF8) == 0xF0) {
        length = 4;
        code = first & 0x07;
    } else {
        return 0;
    }
    if (i + length > text.size())
        return 0;
    for (size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        code = (code << 6) | (byte(i + k) & 0x3F);
    }
    static constexpr uint32_t shortest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < shortest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF) ||
        (code >= 0x80 && code <= 0x9F))
        return 0;
    return length;
}

} // namespace

std::string PathForTerminal(const std::string& path) {
    bool plain = true;
    for (size_t i = 0; plain && i < path.size();) {
        const size_t length = PrintableAt(path, i);
        plain = length > 0;
        i += length;
    }
    if (plain)
        return path;
    std::string quoted = "$'";
    static constexpr char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < path.size();) {
        const size_t length = PrintableAt(path, i);
        if (length == 0) {
            const auto b = static_cast<unsigned char>(path[i++]);
            switch (b) {
            case '\n':
                quoted += "\\n";
                break;
            case '\t':
                quoted += "\\t";
                break;
            case '\r':
                quoted += "\\r";
                break;
            default:
                quoted += "\\x";
                quoted += hex[b >> 4];
                quoted += hex[b & 15];
            }
            continue;
        }
        if (path[i] == '\'' || path[i] == '\\')
            quoted += '\\';
        quoted.append(path, i, length);
        i += length;
    }
    return quoted + "'";
}

TResultGroups ResultGroupsOf(const TXmlGroups& groups) {
    TResultGroups out;
    out.reserve(groups.size());
    for (const auto& group : groups) {
        auto& members = out.emplace_back();
        for (const TXmlPicture& p : group)
            members.push_back({p.FileName, p.Width, p.Height, false});
    }
    return out;
}

bool RunCommandActions(TResultGroups& groups, const TCommandActions& actions, const TActionLog& log,
                       const TSelectionProbes& probes) {
    bool ok = true;
    for (const TSelectByCriteria criterion : actions.Selections) {
        std::vector<TSelectionGroup> view;
        view.reserve(groups.size());
        for (const auto& group : groups) {
            TSelectionGroup& members = view.emplace_back();
            for (const TResultPicture& p : group)
                members.push_back({p.FileName, p.Width, p.Height,
                                   IsInReferenceFolder(p.FileName, actions.ReferenceFolders)});
        }
        for (const TMemberRef& ref : SelectByCriteria(view, criterion, probes))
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
