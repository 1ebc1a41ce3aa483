// Start-up: configuration, the route table, the two start-up lines, then
// serving until listening fails or the process is asked to stop.
// Command-line arguments are ignored, apart from the usage and version
// options, which only print.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "config/command_line_options.hpp"
#include "config/server_settings.hpp"
#include "http/server.hpp"
#include "log/log.hpp"
#include "platform/signals.hpp"
#include "platform/system.hpp"
#include "program_version.hpp"
#include "server/routes.hpp"
#include "users/password_file_lock.hpp"
#include "users/password_file_change.hpp"
#include "users/password_file_change_worker.hpp"
#include "users/helper_threads.hpp"

namespace {

// A stop never cuts a change: the change that holds the password file is let
// finish, publish and answer (a reply the client does not read holds the
// stop for at most http::kHeldWhileWritingLimit); requests that have not
// begun one are cut off, as by a kill. The process ends at once then, so no destructor runs while other
// threads still serve.
void stopAfterChanges(quorvane::users::PasswordFileLock& lock, std::string_view name) {
    using quorvane::log::line;
    const bool waiting = lock.stopChanges();
    line("Stopping: received " + std::string(name) +
         (waiting ? "; waiting for the running change to finish" : "; no change was running"));
    lock.whenChangesEnd([waiting] {
        if (waiting) line("Stopped: the running change has finished");
        quorvane::users::endStagedChanges();
        std::fflush(nullptr);
        std::_Exit(0);
    });
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvane;
    if (const auto status = config::answerCommandLine(argc, argv, programVersion())) return *status;
    platform::ignoreBrokenPipe();
    platform::returnLargeBlocksToTheSystem();
    // Best effort and silent: with the limit as it was, the service still
    // runs, only with fewer connections at once.
    platform::raiseOpenFilesLimit();

    const Result<config::ServerSettings> loaded = config::loadConfig();
    if (!loaded) log::fatal(loaded.error());
    const config::ServerSettings& settings = loaded.value();
    const auto lock = std::make_shared<users::PasswordFileLock>();
    const http::Router routes = server::buildRoutes(settings, lock);

    // Both lines are written before the port is opened, so they stand in the
    // log even when listening fails at once.
    log::line("Quorvane 서버가 " + std::to_string(settings.Port) + " 포트에서 시작됩니다.\n");
    log::line("HTPASSWD_PATH: " + settings.HtpasswdPath + "\n");
    log::line(config::hashChoiceLogLine(settings.NewPasswordHash));
    users::prepareStagedChanges(settings.HtpasswdPath);

    // The handlers' own pools start with the server's other threads.
    const Status served = http::listenAndServe(settings.Port, settings.AllowedClients, routes,
                                               [&lock](std::string_view name) { stopAfterChanges(*lock, name); },
                                               {users::startHelperThreads, users::startFileWorker});
    log::fatal(served.ok() ? "http: server stopped" : served.error());
}
