/*
 * Builds the user handlers' context from the server settings, giving it a new password-file lock
 * and passing the machine's own host names along with the configured allowed hosts.
 */
#include "users/handler_context.hpp"

#include <string>
#include <vector>

#include "config/username_pattern.hpp"
#include "platform/network.hpp"

namespace quorvane::users {

HandlerContext makeHandlerContext(const config::ServerSettings& settings) {
    // Settings that carry no pattern get one compiled here.
    auto pattern = settings.UsernamePattern ? settings.UsernamePattern : config::compileUsernamePattern();
    const std::vector<std::string> machineNames = platform::machineHostNames();
    return HandlerContext{settings.HtpasswdPath, std::make_shared<PasswordFileLock>(), std::move(pattern),
                          http::HostAllowList(settings.AllowedHosts, machineNames), settings.NewPasswordHash};
}

}  // namespace quorvane::users
