// Process-wide signal dispositions the service needs on this platform. Set
// once by main, before any thread or connection exists.
#pragma once

namespace quorvane::platform {

// A peer or a child that goes away must never end the service: writes to a
// closed socket or pipe fail with EPIPE instead of raising SIGPIPE.
void ignoreBrokenPipe();

}  // namespace quorvane::platform
