#pragma once

#include "sftp/remotefs/RemoteFsWorker.h"

#include <memory>

namespace ovrin {

// Under the UI-test switch with OVRIN_UITEST_BLOCKED_REMOTEFS set: a remote file-system worker whose one request
// never returns and ignores its cancel flag, as a call stuck on a vanished server does, so a test can see how the
// program ends with such a thread still running. Null otherwise.
std::unique_ptr<remotefs::RemoteFsWorker> startBlockedRemoteFsForUiTest();

} // namespace ovrin
