// Folders of the service's own beside the password file or in its working
// folder: for working copies of the file and for the temporary files of the
// program that changes one. Paths are UTF-8. Safe for concurrent use.
#pragma once

#include <string>

#include "common/result.hpp"

namespace quorvane::platform {

// Makes the folder at `path` open to the service alone (0700 on POSIX
// systems; on Windows the folder's inherited access rules). An existing
// folder is taken when it is the service's own and no link; it is made
// 0700 then. Fails with accessDenied when the parent folder refuses it.
Status makePrivateFolder(const std::string& path);

// Removes the folder at `path` with everything in it (a link in it is
// removed, not followed); notFound when there is none.
Status removeFolder(const std::string& path);

}  // namespace quorvane::platform
