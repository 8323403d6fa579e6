// Rules files as a user might import them: whatever is read must come out with distinct, non-empty ids, and the
// rules read must survive being written and read again unchanged.
// run-all: -max_len=65536 -timeout=10
#include "fuzz/FuzzSupport.h"
#include "swarm/engine/SwarmRules.h"

#include <unordered_set>

using namespace ovrin;
using namespace ovrin::swarm;

namespace {

// Compares field by field, so a value lost or altered by export or import shows up. A field added
// to AlertRule has to be added here as well, or the round trip will not notice its loss.
bool sameRule(const AlertRule& a, const AlertRule& b) {
    return a.id == b.id && a.name == b.name && a.condition == b.condition && a.targetGlob == b.targetGlob &&
           a.excludeGlob == b.excludeGlob && a.threshold == b.threshold && a.windowSec == b.windowSec &&
           a.forSec == b.forSec && a.resolveAfterSec == b.resolveAfterSec && a.severity == b.severity &&
           a.suppressDuringUpdate == b.suppressDuringUpdate && a.suppressDuringNodeDrain == b.suppressDuringNodeDrain &&
           a.channels == b.channels && a.annotationTemplate == b.annotationTemplate && a.enabled == b.enabled;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const RuleImportResult read = importAlertRules(std::string(fuzz::asText(data, size)));
    // `ok` must be true exactly when at least one rule was read, so a partly readable file counts
    // as ok.
    if (read.ok != !read.rules.empty()) fuzz::fail("ok does not say whether rules were read");
    if (!read.ok && read.warnings.empty()) fuzz::fail("nothing read and nothing said");
    std::unordered_set<std::string> ids;
    for (const AlertRule& rule : read.rules) {
        if (rule.id.empty() || rule.name.empty()) fuzz::fail("a rule without id or name");
        // insert() reports false in `second` when the id is already in the set, which means an
        // earlier rule in this list has it.
        if (!ids.insert(rule.id).second) fuzz::fail("two rules share the id " + rule.id);
    }
    if (!read.ok) return 0;
    const RuleImportResult again = importAlertRules(exportAlertRules(read.rules));
    // Has to come before the loop, which uses one index for both lists. Rules are compared by
    // position, so the round trip must keep their order too.
    if (again.rules.size() != read.rules.size()) fuzz::fail("the round trip lost rules");
    for (size_t i = 0; i < read.rules.size(); ++i)
        if (!sameRule(read.rules[i], again.rules[i])) fuzz::fail("the round trip changed rule " + read.rules[i].id);
    return 0;
}
