#include "platform/file_send.hpp"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>

#include "platform/error_text.hpp"

namespace quorvane::platform {

const int kMoreFollows = MSG_MORE;

Result<std::size_t> sendFilePart(NativeHandle socket, NativeHandle file, std::uint64_t offset, std::size_t length) {
    for (;;) {
        off_t position = static_cast<off_t>(offset);
        // A broken connection raises no SIGPIPE here: the service ignores it.
        const ssize_t sent = ::sendfile(static_cast<int>(socket), static_cast<int>(file), &position, length);
        if (sent > 0) return static_cast<std::size_t>(sent);
        // Nothing left at the offset: the file is shorter than it was.
        if (sent == 0) return failure("sendfile: the file ended early");
        if (errno == EINTR) continue;
        const int error = errno;
        // A short text, kept without an allocation: this is the common case of a long file.
        if (error == EAGAIN || error == EWOULDBLOCK) return failure(ErrorKind::temporary, "would block");
        // A file whose system cannot hand its pages to a socket.
        if (error == EINVAL || error == ENOSYS || error == EOPNOTSUPP)
            return failure(ErrorKind::unsupported, errorText(error));
        return failure(errorText(error));
    }
}

}  // namespace quorvane::platform
