#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace ovrin {

// The crash folder keeps the newest this many crash files: the handler removes older ones and adds their number to
// the count in the folder's file `kCrashFilesNotKeptName`, which the next report carries.
inline constexpr int kCrashFilesKept = 10;
inline constexpr char kCrashFilesNotKeptName[] = "not-kept";
// In a crash file as the handler writes it: after the header, "---" and the raw frame addresses
// ("<n>  0x<address>"), this line, then the executable mappings of the crashed process's /proc/self/maps. Two
// crashes in one second get "-2" and up before ".json".
inline constexpr char kCrashModulesLine[] = "--- modules";

// The second half of the crash handler, run in a healthy process at the next start. The handler writes raw frame
// addresses and the crashed process's executable mappings; here each address is placed in its module and named
// from that module's ELF symbol table, so the frames read "<n>  0x<address>  <function> [<module>+0x<offset>]",
// "<unknown> [<module>+0x<offset>]" when no symbol covers the address or the module changed since the crash (then
// " (changed since the crash)" follows), or "<unknown>" outside every module. Bad input gives "<unknown>" frames,
// never a crash.

// The text with its frames named and the mappings dropped; a text without mappings (already named, or written by
// hand) comes back unchanged.
std::string nameCrashFrames(std::string_view crashText);

// Names the frames of the crash file at `path` in place, keeping its modification time (the newest crash is found
// by it). True when the file now holds named frames (also when it already did); `error` says why not otherwise.
bool nameCrashFile(const std::string& path, std::string* error = nullptr);

// How many crash files the handler removed to keep the newest ones, since the count was last forgotten.
uint64_t crashFilesNotKept(const std::string& crashDir);
// A report that said so was sent or dismissed: the count starts again from 0.
void forgetCrashFilesNotKept(const std::string& crashDir);

} // namespace ovrin
