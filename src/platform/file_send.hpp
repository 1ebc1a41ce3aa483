// Sending part of an open file to a connected socket inside the system, so
// that the bytes never pass through the process (sendfile on Linux). Safe for
// concurrent use on different sockets.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/result.hpp"
#include "platform/handle.hpp"

namespace quorvane::platform {

// The send flag saying that more bytes follow at once (MSG_MORE): the
// system holds small data back for them instead of sending it alone. Only
// for data that is followed without waiting; 0 where there is no such flag.
extern const int kMoreFollows;

// Sends up to `length` (> 0) bytes of the file `file` from `offset` to the
// non-blocking stream socket `socket` without waiting. Both are the system's
// own descriptors or handles. Returns the bytes sent (at least 1; fewer than
// asked is no failure). Fails with ErrorKind::temporary when the socket's
// send buffer is full (wait until it is writable), ErrorKind::unsupported
// when this platform or this file does not allow it and nothing was sent
// (the caller sends the bytes itself), and `other` when the connection is
// broken or the file ends before the range does.
Result<std::size_t> sendFilePart(NativeHandle socket, NativeHandle file, std::uint64_t offset, std::size_t length);

}  // namespace quorvane::platform
