/*
 * Builds the fixed errors the worker reports itself, each with a sentence for the user and no
 * detail.
 */
#include "sftp/remotefs/RemoteFs.h"

namespace ovrin::remotefs {

RemoteError remoteErrorConnectionFailed() { return {Failed, "The connection could not be set up", {}}; }

RemoteError remoteErrorUnexpected() { return {Failed, "The operation failed unexpectedly", {}}; }

RemoteError remoteErrorCancelled() { return {Cancelled, "Cancelled", {}}; }

} // namespace ovrin::remotefs
