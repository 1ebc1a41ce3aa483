#include "users/handler_context.hpp"

#include "config/username_pattern.hpp"

namespace quorvane::users {

HandlerContext makeHandlerContext(const config::ServerSettings& settings) {
    auto pattern = settings.UsernamePattern ? settings.UsernamePattern : config::compileUsernamePattern();
    return HandlerContext{settings.HtpasswdPath, std::make_shared<PasswordFileLock>(), std::move(pattern)};
}

}  // namespace quorvane::users
