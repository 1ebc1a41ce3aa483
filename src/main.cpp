// Start-up: configuration, the route table, the two start-up lines, then
// serving until listening fails. Command-line arguments are ignored.
#include <string>

#include "config/server_settings.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "platform/memory.hpp"
#include "platform/open_files_limit.hpp"
#include "platform/signals.hpp"
#include "server/routes.hpp"
#include "users/staged_change.hpp"

int main() {
    using namespace quorvane;
    platform::ignoreBrokenPipe();
    platform::returnLargeBlocksToTheSystem();
    // Best effort and silent: with the limit as it was, the service still
    // runs, only with fewer connections at once.
    platform::raiseOpenFilesLimit();

    const Result<config::ServerSettings> loaded = config::loadConfig();
    if (!loaded) log::fatal(loaded.error());
    const config::ServerSettings& settings = loaded.value();
    const http::Router routes = server::buildRoutes(settings);

    // Both lines are written before the port is opened, so they stand in the
    // log even when listening fails at once.
    log::line("Quorvane 서버가 " + std::to_string(settings.Port) + " 포트에서 시작됩니다.\n");
    log::line("HTPASSWD_PATH: " + settings.HtpasswdPath + "\n");
    users::prepareStagedChanges(settings.HtpasswdPath);

    const Status served = http::listenAndServe(settings.Port, routes);
    log::fatal(served.ok() ? "http: server stopped" : served.error());
}
