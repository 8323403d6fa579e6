#pragma once

#include "connections/ICredentialStore.h"

#include <memory>
#include <string>

namespace ovrin {

// The system's credential store when it can be used, otherwise the encrypted store in configDir (returned
// whether or not it opened; its isAvailable() then tells). Logs which back end is in use.
// May throw the file-system error of creating configDir.
std::unique_ptr<ICredentialStore> createCredentialStore(const std::string& configDir);

} // namespace ovrin
