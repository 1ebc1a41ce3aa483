#include "platform/file_send.hpp"

namespace quorvane::platform {

const int kMoreFollows = 0;

// TransmitFile needs an overlapped operation of its own on the socket's
// completion port; reading the file and writing the socket serves as well.
Result<std::size_t> sendFilePart(NativeHandle, NativeHandle, std::uint64_t, std::size_t) {
    return failure(ErrorKind::unsupported, "sending from a file is not offered here");
}

}  // namespace quorvane::platform
