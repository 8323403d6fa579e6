#include "import/ui/SshConfigImportDialog.h"

namespace ovrin {

SshConfigImportDialog::SshConfigImportDialog(ConnectionDb& db) : db_(db), dialog_("import-ssh-config") {}
void SshConfigImportDialog::open(const std::string&) {}
void SshConfigImportDialog::commit(const std::vector<bool>&, std::optional<int32_t>) {}
void SshConfigImportDialog::markDuplicates() {}
std::string SshConfigImportDialog::jumpHostFor(const std::string& proxyJump) const { return proxyJump; }
ConnectionProfile SshConfigImportDialog::profileFor(const SshConfigImportEntry&, std::optional<int32_t>) const {
    return {};
}

} // namespace ovrin
