#pragma once

#include "swarm/engine/SwarmAlertTypes.h"

#include <string>
#include <vector>

namespace ovrin {

// What adding imported rules to a list did.
struct RuleImportMerge {
    int added = 0;
    // Rules switched off because a value of theirs would be refused by the form.
    int disabled = 0;
    // One sentence per id changed because the list already used it, in import order.
    std::vector<std::string> renamed;
};

// Appends the imported rules to `rules`, never removing or changing one that is there. An imported id already in
// the list (or used by an earlier imported rule) gets "-2", "-3", … appended until it is free, so that no stored
// rule is overwritten by a rule of the same id. A rule the validator would refuse arrives switched off: it cannot
// alert with values nobody checked, and it can be opened and corrected in the form.
RuleImportMerge appendImportedRules(std::vector<swarm::AlertRule>& rules, std::vector<swarm::AlertRule> imported);

// The one-line outcome of an import: how many rules were added, how many arrived switched off, and the first of
// the messages that need attention.
std::string importStatusText(const RuleImportMerge& merge, const std::vector<std::string>& messages);

} // namespace ovrin
