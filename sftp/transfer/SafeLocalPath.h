#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ovrin {

// Names a server reports are not trusted to become local paths: a hostile server may list "..", "a/../../x" or
// names holding a NUL. A name is safe when it is not "", "." or "..", and holds neither "/" nor NUL.
bool isSafeRemoteName(std::string_view name);

// `localDir` + "/" + `relativePath` when every "/"-separated part of `relativePath` is a safe name and the joined
// path, taken lexically, stays below `localDir`; nothing otherwise.
std::optional<std::string> joinInside(const std::string& localDir, std::string_view relativePath);

} // namespace ovrin
