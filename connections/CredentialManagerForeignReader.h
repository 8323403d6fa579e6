#pragma once

#include "connections/IForeignKeyringReader.h"

#include <memory>

namespace ovrin {

// The reader of other programs' secrets in the system's credential store. Never logs, never throws; a secret
// that cannot be found or read is an empty answer.
std::unique_ptr<IForeignKeyringReader> makeCredentialManagerForeignReader();

} // namespace ovrin
