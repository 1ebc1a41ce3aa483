#include "users/handler_context.hpp"

#include <utility>

namespace quorvane::users {

HandlerContext makeHandlerContext(const config::ServerSettings& settings, std::shared_ptr<PasswordFileLock> lock) {
    return HandlerContext{settings.HtpasswdPath, std::move(lock), settings.UsernamePattern, settings.AllowedHosts,
                          settings.NewPasswordHash};
}

}  // namespace quorvane::users
