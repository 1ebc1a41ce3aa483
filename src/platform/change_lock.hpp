// The lock every Quorvane takes for one change of a password file, so that
// two services on one file (a rolling update, a second unit started by hand)
// make their changes one after the other and never touch each other's
// working copies. An exclusive advisory lock: on the file itself on POSIX
// systems (flock), on a lock file beside it (".NAME.lock") on Windows
// (LockFileEx), where a lock on the file would bar readers. htpasswd run by
// hand takes no such lock. Safe for concurrent use on any files.
#pragma once

#include <string>

#include "common/result.hpp"
#include "platform/handle.hpp"

namespace quorvane::platform {

// Takes the lock for the file at `file` (links followed, see
// inspectReplacementTarget) without waiting: the handle that holds it (the
// lock ends when it closes), an empty handle when there is nothing to lock
// (no file exists), or a failure: kind temporary when another process holds
// the lock now, which is worth another try after a pause. A lock on the file
// itself is checked to still be on the file the path names; one taken on a
// file a rename has just replaced is taken again on the new one.
Result<UniqueHandle> tryLockForChange(const std::string& file);

}  // namespace quorvane::platform
