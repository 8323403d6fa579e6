#pragma once

#include <optional>
#include <string>

namespace ovrin {

// Reads a secret that another program saved in the system's credential store, by service and account (UTF-8).
class IForeignKeyringReader {
public:
    virtual ~IForeignKeyringReader() = default;
    virtual std::optional<std::string> read(const std::string& service, const std::string& account) = 0;
};

} // namespace ovrin
