#pragma once
// "quorvex-cli --keep RULES" / "--keep-set NAME" and the limits on which groups the actions
// touch (--min-score, --max-score, --identical-only).

#include "app/cliarguments.h"
#include "results/commandactions.h"
#include "results/xmlexport.h"

#include <QString>

#include <optional>
#include <vector>

namespace qvx {

class TIniFile;

/// The rules of --keep, or of --keep-set read from ini, with every folder rule naming an
/// existing folder; nullopt with *error (the reason and the valid names) otherwise. Without
/// either option: an empty list.
std::optional<TKeepRules> CliKeepRules(const TCliArguments& arguments, const TIniFile& ini,
                                       QString* error);

/// Whether the limits let the actions touch group: its score (the weakest member's count as a
/// percentage of allowed) within --min-score and --max-score (an uncounted group is never
/// within a limit), and with --identical-only a member with another's bytes.
bool CliGroupActedOn(const std::vector<TXmlPicture>& group, const TCliArguments& arguments,
                     int32_t allowed);

/// The groups the actions may touch, as result groups; numbers (from 1) receives the position
/// of each in groups.
TResultGroups CliActedOnGroups(const TXmlGroups& groups, const TCliArguments& arguments,
                               int32_t allowed, std::vector<size_t>& numbers);

/// The selection step of the rules for TCommandActions::MoreSelections; each group the rules
/// flag (a reference picture that is not the one kept) is told to flagged with its number.
std::function<std::vector<TMemberRef>(const std::vector<TSelectionGroup>&)>
CliKeepSelection(const TKeepRules& rules, const std::vector<size_t>& numbers,
                 const std::function<void(const QString&)>& flagged);

} // namespace qvx
