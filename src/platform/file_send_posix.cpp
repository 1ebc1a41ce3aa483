#include "platform/file_send.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>

namespace quorvane::platform {

const int kMoreFollows = MSG_MORE;

FileSend sendFilePart(NativeHandle socket, NativeHandle file, std::uint64_t offset, std::size_t length) {
    for (;;) {
        off_t position = static_cast<off_t>(offset);
        // A broken connection raises no SIGPIPE here: the service ignores it.
        const ssize_t sent = ::sendfile(static_cast<int>(socket), static_cast<int>(file), &position, length);
        if (sent > 0) return {FileSend::Outcome::sent, static_cast<std::size_t>(sent)};
        // Nothing left at the offset: the file is shorter than it was.
        if (sent == 0) return {FileSend::Outcome::failed, 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return {FileSend::Outcome::wouldBlock, 0};
        // A file whose system cannot hand its pages to a socket.
        if (errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP) return {FileSend::Outcome::unsupported, 0};
        return {FileSend::Outcome::failed, 0};
    }
}

}  // namespace quorvane::platform
