#include "connections/CredentialManagerForeignReader.h"

namespace ovrin {
namespace {

// Other programs' secrets live in the Windows Credential Manager, which this system does not have: nothing is
// ever found, and the callers take their "no secret" paths.
class CredentialManagerForeignReader final : public IForeignKeyringReader {
public:
    std::optional<std::string> read(const std::string&, const std::string&) override { return std::nullopt; }
};

} // namespace

std::unique_ptr<IForeignKeyringReader> makeCredentialManagerForeignReader() {
    return std::make_unique<CredentialManagerForeignReader>();
}

} // namespace ovrin
