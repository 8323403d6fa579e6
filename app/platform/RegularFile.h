#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace ovrin {

// Why a file was not read.
enum class FileRefusal { None, CannotOpen, NotRegular, TooLarge, ReadFailed };

// Reads the file at `path` whole into `bytes` when it is a regular file of at most `maxBytes`. The open never
// blocks (a FIFO with no writer, a device) and anything but a regular file is refused, so an untrusted path can
// neither hang nor flood the caller. A file that grows while it is read is held to the cap too. On a refusal
// `bytes` is empty and `systemError` holds errno for CannotOpen and ReadFailed (0 otherwise); each caller words
// the sentence for its own user.
FileRefusal readRegularFile(const std::string& path, uint64_t maxBytes, std::string& bytes, int& systemError);

enum class FinalLink { Follow, Refuse };

// The first `limit` bytes (or fewer) of a regular file, opened as readRegularFile opens it; a longer file is not
// refused. False when it is not a regular file or cannot be opened or read, or (with FinalLink::Refuse) when the
// path's last part is a symbolic link.
bool readRegularFilePrefix(const std::string& path, std::size_t limit, std::string& out,
                           FinalLink link = FinalLink::Follow);

} // namespace ovrin
