/*
 * Stores named rule sets as numbered Name/Rules key pairs in one settings section and edits an
 * in-memory list of them. ReadRuleSets builds the vector that FindRuleSet, StoreRuleSet and
 * RemoveRuleSet change, and WriteRuleSets stores the whole vector back, numbered from 0. Names
 * match without regard to letter case.
 */
#include "settings/rulesets.h"

#include <algorithm>

#include "settings/inifile.h"

namespace qvx {

namespace {
const QString RuleSetSection = QStringLiteral("Rule sets");
const QString RuleSetCount = QStringLiteral("Count");
QString NameKey(int n) {
    return QStringLiteral("Name %1").arg(n);
}
QString RulesKey(int n) {
    return QStringLiteral("Rules %1").arg(n);
}
} // namespace

std::vector<TRuleSet> ReadRuleSets(const TIniFile& ini) {
    std::vector<TRuleSet> sets;
    // A damaged Count cannot make the loop run wild: -3 reads nothing, 5000 reads only entries 0
    // to 999.
    const int count = std::clamp(ini.ReadInteger(RuleSetSection, RuleSetCount, 0), 0, 1000);
    for (int n = 0; n < count; ++n) {
        TRuleSet set{ini.ReadString(RuleSetSection, NameKey(n), QString()),
                     ini.ReadString(RuleSetSection, RulesKey(n), QString())};
        // The first entry of a name wins: with "Best" at 0 and "best" at 2, entry 2 is dropped.
        if (!set.Name.isEmpty() && !set.Rules.isEmpty() && !FindRuleSet(sets, set.Name))
            sets.push_back(std::move(set));
    }
    return sets;
}

void WriteRuleSets(TIniFile& ini, const std::vector<TRuleSet>& sets) {
    // The profile API never deletes a key: entries past Count are left behind but never read.
    ini.WriteInteger(RuleSetSection, RuleSetCount, static_cast<int>(sets.size()));
    // Indices are renumbered from 0, so entries skipped on reading close up here.
    for (int n = 0; n < static_cast<int>(sets.size()); ++n) {
        ini.WriteString(RuleSetSection, NameKey(n), sets[n].Name);
        ini.WriteString(RuleSetSection, RulesKey(n), sets[n].Rules);
    }
}

const TRuleSet* FindRuleSet(const std::vector<TRuleSet>& sets, const QString& name) {
    const QString wanted = name.trimmed();
    for (const TRuleSet& set : sets) {
        if (set.Name.compare(wanted, Qt::CaseInsensitive) == 0)
            return &set;
    }
    return nullptr;
}

void StoreRuleSet(std::vector<TRuleSet>& sets, const TRuleSet& set) {
    for (TRuleSet& existing : sets) {
        // Only the rules change; the stored name keeps its own letter case.
        if (existing.Name.compare(set.Name.trimmed(), Qt::CaseInsensitive) == 0) {
            existing.Rules = set.Rules;
            return;
        }
    }
    // A new set is stored under its trimmed name, which is the form FindRuleSet looks up.
    sets.push_back({set.Name.trimmed(), set.Rules});
}

bool RemoveRuleSet(std::vector<TRuleSet>& sets, const QString& name) {
    const auto found = std::find_if(sets.begin(), sets.end(), [&](const TRuleSet& set) {
        return set.Name.compare(name.trimmed(), Qt::CaseInsensitive) == 0;
    });
    if (found == sets.end())
        return false;
    sets.erase(found);
    return true;
}

} // namespace qvx
