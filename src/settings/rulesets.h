#pragma once
// Keep-the-best rule sets saved under names in the settings file (section "Rule sets", keys
// "Count", "Name 0", "Rules 0", "Name 1", ...). The rules are kept as their text form.

#include <QString>

#include <vector>

namespace qvx {

class TIniFile;

struct TRuleSet {
    QString Name;
    QString Rules; ///< as ParseKeepRules reads them
    friend bool operator==(const TRuleSet&, const TRuleSet&) = default;
};

/// The saved rule sets in their stored order (entries without a name or rules are skipped).
std::vector<TRuleSet> ReadRuleSets(const TIniFile& ini);
/// Replaces the saved rule sets with sets.
void WriteRuleSets(TIniFile& ini, const std::vector<TRuleSet>& sets);

/// The set called name (letter case ignored), or null.
const TRuleSet* FindRuleSet(const std::vector<TRuleSet>& sets, const QString& name);

/// Adds set, or replaces the rules of the set of that name (letter case ignored).
void StoreRuleSet(std::vector<TRuleSet>& sets, const TRuleSet& set);
/// Removes the set called name; false when there is none.
bool RemoveRuleSet(std::vector<TRuleSet>& sets, const QString& name);

} // namespace qvx
