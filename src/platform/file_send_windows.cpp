#include "platform/file_send.hpp"

namespace quorvane::platform {

const int kMoreFollows = 0;

// TransmitFile needs an overlapped operation of its own on the socket's
// completion port; reading the file and writing the socket serves as well.
FileSend sendFilePart(NativeHandle, NativeHandle, std::uint64_t, std::size_t) {
    return {FileSend::Outcome::unsupported, 0};
}

}  // namespace quorvane::platform
