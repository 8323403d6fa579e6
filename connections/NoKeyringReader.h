#pragma once

#include "connections/IForeignKeyringReader.h"

namespace ovrin {

// Finds nothing; installed where no other program's secrets may be read (UI-test mode).
class NoKeyringReader final : public IForeignKeyringReader {
public:
    std::optional<std::string> read(const std::string&, const std::string&) override { return std::nullopt; }
};

} // namespace ovrin
