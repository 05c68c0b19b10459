/*
 * Turns the keep and score options into what the command actions use. CliKeepRules resolves --keep
 * or a named --keep-set into checked rules. CliGroupActedOn and CliActedOnGroups filter result
 * groups by --identical-only and the score limits, recording each kept group's 1-based number.
 * CliKeepSelection wraps the rules into a selection step that reports flagged groups under those
 * numbers, so messages count groups as the full result list does.
 */
#include "app/clikeep.h"

#include "compare/matchscore.h"
#include "platform/files.h"
#include "settings/inifile.h"
#include "settings/rulesets.h"

#include <algorithm>

namespace qvx {

std::optional<TKeepRules> CliKeepRules(const TCliArguments& arguments, const TIniFile& ini,
                                       QString* error) {
    const auto fail = [error](const QString& reason) -> std::optional<TKeepRules> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    TKeepRules rules;
    // --keep wins over --keep-set when both are given; with neither, an empty rule list returns at
    // once and the folder check is skipped.
    if (arguments.Keep) {
        rules = *arguments.Keep;
    } else if (arguments.KeepSet) {
        const std::vector<TRuleSet> sets = ReadRuleSets(ini);
        // The name is decoded from the local 8-bit encoding, then looked up among the rule sets
        // saved in ini.
        const QString name = QString::fromLocal8Bit(arguments.KeepSet->c_str());
        const TRuleSet* set = FindRuleSet(sets, name);
        if (set == nullptr) {
            QStringList names;
            for (const TRuleSet& saved : sets)
                names.append(saved.Name);
            // The error lists every saved name, or says that none are saved.
            return fail(
                names.isEmpty()
                    ? QStringLiteral("No rule set \"%1\": the settings hold none.").arg(name)
                    : QStringLiteral("No rule set \"%1\"; saved rule sets: %2.")
                          .arg(name, names.join(QStringLiteral(", "))));
        }
        std::string reason;
        // A saved set is parsed like --keep text, so a saved set that does not parse is an error
        // here rather than an empty rule list.
        const std::optional<TKeepRules> parsed = ParseKeepRules(set->Rules.toStdString(), &reason);
        if (!parsed)
            return fail(QStringLiteral("Rule set \"%1\" cannot be used: %2.")
                            .arg(set->Name, QString::fromStdString(reason)));
        rules = *parsed;
    } else {
        return rules;
    }
    // Only the first missing folder is named in the error.
    const std::vector<std::string> missing = MissingKeepFolders(rules);
    if (!missing.empty())
        return fail(QStringLiteral("Folder of keep rule \"folder\" not found: %1")
                        .arg(PathForPeople(missing.front())));
    return rules;
}

bool CliGroupActedOn(const std::vector<TXmlPicture>& group, const TCliArguments& arguments,
                     int32_t allowed) {
    // With --identical-only, a group passes only if at least one member has IdenticalFile; this is
    // checked before the score limits.
    if (arguments.IdenticalOnly &&
        std::none_of(group.begin(), group.end(),
                     [](const TXmlPicture& p) { return p.IdenticalFile; }))
        return false;
    if (!arguments.MinScore && !arguments.MaxScore)
        return true;
    // The score uses the group's largest Differing count: members with 3 and 10 give weakest = 10.
    // A negative count fails the group, and an empty group leaves weakest at -1 and fails too.
    int32_t weakest = -1;
    for (const TXmlPicture& picture : group) {
        if (picture.Differing < 0)
            return false; // an uncounted member leaves the group's score unknown
        weakest = std::max(weakest, picture.Differing);
    }
    if (weakest < 0)
        return false;
    const double score = ScorePercent(weakest, allowed);
    // Both limits are inclusive, and a limit that is not given restricts nothing.
    return (!arguments.MinScore || score >= *arguments.MinScore) &&
           (!arguments.MaxScore || score <= *arguments.MaxScore);
}

TResultGroups CliActedOnGroups(const TXmlGroups& groups, const TCliArguments& arguments,
                               int32_t allowed, std::vector<size_t>& numbers) {
    TXmlGroups kept;
    numbers.clear();
    for (size_t g = 0; g < groups.size(); ++g) {
        if (CliGroupActedOn(groups[g], arguments, allowed)) {
            kept.push_back(groups[g]);
            // numbers holds 1-based positions in the full list: if groups 0 and 2 pass, numbers
            // becomes {1, 3}.
            numbers.push_back(g + 1);
        }
    }
    TResultGroups results = ResultGroupsOf(kept);
    // Differing counts are copied onto the result members by index, which relies on ResultGroupsOf
    // keeping the groups and members of kept in the same order and sizes.
    for (size_t g = 0; g < kept.size(); ++g) {
        for (size_t m = 0; m < kept[g].size(); ++m)
            results[g][m].Differing = kept[g][m].Differing;
    }
    return results;
}

std::function<std::vector<TMemberRef>(const std::vector<TSelectionGroup>&)>
CliKeepSelection(const TKeepRules& rules, const std::vector<size_t>& numbers,
                 const std::function<void(const QString&)>& flagged) {
    // Rules, numbers and the callback are captured by value, so the step stays usable after the
    // caller's objects are gone.
    return [rules, numbers, flagged](const std::vector<TSelectionGroup>& groups) {
        TKeepResult result = ApplyKeepRules(groups, rules);
        for (const size_t g : result.Flagged) {
            // The kept member of a flagged group is dereferenced directly, so each flagged group
            // is expected to have a kept member.
            const size_t kept = *result.Kept[g];
            flagged(QStringLiteral("Group %1: the rules keep %2, not the reference picture; "
                                   "check it.")
                        .arg(g < numbers.size() ? numbers[g] : g + 1)
                        .arg(PathForPeople(groups[g][kept].FileName)));
        }
        return std::move(result.Selected);
    };
}

} // namespace qvx
