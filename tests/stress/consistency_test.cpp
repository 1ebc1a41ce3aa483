// Many clients at once against the real htpasswd: the password-file lock must
// serialise every change, and a listing must always see a whole file.
//
// htpasswd runs behind a thin wrapper that writes a journal line as each run
// starts and another, with the exit status, once the real tool has finished.
// Runs that overlap show as two starts in a row; otherwise the journal is the
// service's own order of changes, and replaying it gives every state the file
// passed through.

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/result.hpp"
#include "stress/stress_support.hpp"
#include "users/users_service.hpp"

namespace quorvane::testing {
namespace {

constexpr int kClients = 32;
constexpr int kOperationsPerClient = 300;
constexpr int kSharedNames = 16;
constexpr int kPrivateNames = 4;

// The installed htpasswd, found the way a shell would.
std::string findHtpasswd() {
    const char* path = std::getenv("PATH");
    std::stringstream entries(path ? path : "/usr/bin:/bin");
    for (std::string entry; std::getline(entries, entry, ':');) {
        if (entry.empty() || entry.front() != '/') continue;
        const auto candidate = std::filesystem::path(entry) / "htpasswd";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
    }
    return {};
}

// Shell built-ins only around the real tool, so each change costs one extra
// process: "start" before the run, "end" with its exit status after it.
std::string journalingTool(const std::string& htpasswd) {
    return "#!/bin/sh\n"
           "echo \"start $1 $3\" >> journal\n"
           "'" + htpasswd + "' \"$@\"\n"
           "status=$?\n"
           "echo \"end $1 $3 $status\" >> journal\n"
           "exit $status\n";
}

std::string sharedName(int i) { return "s" + std::to_string(i); }
std::string privateName(int client, int i) { return "c" + std::to_string(client) + "_p" + std::to_string(i); }
std::string privatePrefix(int client) { return "c" + std::to_string(client) + "_"; }

enum class Kind { add, change, remove, list };

struct Outcome {
    Kind kind;
    std::string name;
    int status = 0;
    std::vector<std::string> listed;  // for listings
};

struct ClientLog {
    std::vector<Outcome> outcomes;
    std::vector<std::string> faults;  // what this client saw go wrong, as it happened
};

// One client: a fixed random mix of operations on its own names (whose state
// it knows exactly, since nobody else touches them) and on shared ones.
void runClient(int port, int client, ClientLog& log) {
    std::mt19937 random(1000 + client);
    std::map<std::string, bool> own;
    for (int i = 0; i < kPrivateNames; ++i) own[privateName(client, i)] = false;

    auto pickOwn = [&] { return privateName(client, static_cast<int>(random() % kPrivateNames)); };
    auto pickShared = [&] { return sharedName(static_cast<int>(random() % kSharedNames)); };
    auto fault = [&](std::string text) { log.faults.push_back("client " + std::to_string(client) + ": " + text); };

    for (int op = 0; op < kOperationsPerClient; ++op) {
        const unsigned roll = random() % 100;
        Outcome outcome;
        // Half listings, which are cheap; the other half changes, each a run
        // of the real tool.
        if (roll < 50) {
            outcome.kind = Kind::list;
            const HttpReply reply = request(port, "GET", "/api/users");
            outcome.status = reply.status;
            if (reply.status != 200) {
                fault("listing answered " + std::to_string(reply.status));
            } else if (auto names = listedNames(reply.body)) {
                outcome.listed = *names;
            } else {
                fault("listing of an unexpected shape: " + reply.body.substr(0, 200));
            }
            // Its own names must be exactly what its own finished operations left.
            std::set<std::string> seen, expected;
            for (const auto& name : outcome.listed)
                if (name.starts_with(privatePrefix(client))) seen.insert(name);
            for (const auto& [name, present] : own)
                if (present) expected.insert(name);
            if (seen != expected) fault("a listing shows its own names other than they are");
        } else {
            const bool shared = random() % 2 == 0;
            outcome.name = shared ? pickShared() : pickOwn();
            if (roll < 80) {
                outcome.kind = roll < 70 ? Kind::add : Kind::change;
                if (outcome.kind == Kind::change && !shared) {
                    // A password change: an add on one of its names already present.
                    for (const auto& [name, present] : own)
                        if (present) outcome.name = name;
                }
                std::string body = R"({"username":")" + outcome.name + R"(","password":"pw-)" +
                                   std::to_string(random()) + R"("})";
                outcome.status = request(port, "POST", "/api/users", body).status;
                if (outcome.status != 201) fault("add of " + outcome.name + " answered " + std::to_string(outcome.status));
                if (!shared) own[outcome.name] = true;
            } else {
                outcome.kind = Kind::remove;
                outcome.status = request(port, "DELETE", "/api/users/" + outcome.name).status;
                if (shared) {
                    if (outcome.status != 200 && outcome.status != 404)
                        fault("removal of " + outcome.name + " answered " + std::to_string(outcome.status));
                } else {
                    const int expected = own[outcome.name] ? 200 : 404;
                    if (outcome.status != expected)
                        fault("removal of own " + outcome.name + " answered " + std::to_string(outcome.status) +
                              ", expected " + std::to_string(expected));
                    own[outcome.name] = false;
                }
            }
        }
        log.outcomes.push_back(std::move(outcome));
    }
}

struct JournalEntry {
    std::string option;  // "-i" or "-D"
    std::string name;
    int status = -1;
};

// The finished runs in order; a failure text when a run started before the
// previous one had ended.
Result<std::vector<JournalEntry>> readJournal(const std::string& text) {
    std::vector<JournalEntry> entries;
    std::istringstream lines(text);
    std::optional<JournalEntry> running;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string what;
        JournalEntry entry;
        fields >> what >> entry.option >> entry.name >> entry.status;
        if (what == "start") {
            if (running) return failure("run '" + line + "' started while '" + running->option + " " + running->name +
                                        "' was still going");
            running = entry;
        } else if (what == "end" && running && running->option == entry.option && running->name == entry.name) {
            entries.push_back(entry);
            running.reset();
        } else {
            return failure("unexpected journal line '" + line + "'");
        }
    }
    if (running) return failure("the last run never ended");
    return entries;
}

class Consistency : public UsersService {};

TEST_F(Consistency, ConcurrentChangesAreSerialisedAndListingsSeeWholeFiles) {
    QUORVANE_SKIP_ON_WINDOWS("its journaling tool is a POSIX shell script");
    const std::string htpasswd = findHtpasswd();
    if (htpasswd.empty()) GTEST_SKIP() << "htpasswd (apache2-utils) is not installed";
    writeTool("bin/htpasswd", journalingTool(htpasswd));
    dir.write("users.htpasswd", "");
    start(ServiceOptions{.pathEnv = (dir.path() / "bin").string()});

    std::vector<ClientLog> logs(kClients);
    {
        std::vector<std::jthread> clients;
        for (int c = 0; c < kClients; ++c)
            clients.emplace_back([&, c] { runClient(service->port(), c, logs[c]); });
    }
    ASSERT_TRUE(service->running()) << service->stderrText();

    std::size_t changes = 0, added = 0, removed = 0, listings = 0;
    for (const auto& log : logs) {
        for (const auto& fault : log.faults) ADD_FAILURE() << fault;
        for (const auto& o : log.outcomes) {
            if (o.kind == Kind::list) {
                ++listings;
                continue;
            }
            ++changes;
            if (o.status == 201) ++added;
            if (o.kind == Kind::remove && o.status == 200) ++removed;
        }
    }
    // Replay the journal: every state the file went through, in order.
    const auto read = readJournal(dir.read("journal"));
    ASSERT_TRUE(read.ok()) << "the tool's runs overlapped: " << read.error();
    const auto& journal = read.value();
    ASSERT_EQ(journal.size(), changes) << "every change runs the tool exactly once";
    std::vector<std::vector<std::string>> states{{}};
    std::size_t journalAdds = 0;
    for (const auto& entry : journal) {
        ASSERT_EQ(entry.status, 0) << entry.option << " " << entry.name;
        std::vector<std::string> next = states.back();
        const auto at = std::find(next.begin(), next.end(), entry.name);
        if (entry.option == "-i") {
            ++journalAdds;
            if (at == next.end()) next.push_back(entry.name);  // a change keeps the line where it is
        } else if (at != next.end()) {
            next.erase(at);
        }
        states.push_back(std::move(next));
    }
    EXPECT_EQ(journalAdds, added);

    // The file holds exactly the names whose last change was an add, each
    // line a well-formed entry.
    const std::string file = dir.read("users.htpasswd");
    const std::regex entry(R"(([A-Za-z0-9_-]+):\$apr1\$[./0-9A-Za-z]{1,8}\$[./0-9A-Za-z]{22})");
    std::vector<std::string> fileNames;
    std::istringstream lines(file);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_match(line, match, entry))
            fileNames.push_back(match[1]);
        else
            ADD_FAILURE() << "malformed line: " << line;
    }
    EXPECT_TRUE(file.empty() || file.back() == '\n');
    EXPECT_EQ(fileNames, states.back());

    // Every listing is one of those states, and the states a client sees
    // never go back in the journal's order.
    for (int c = 0; c < kClients; ++c) {
        std::size_t earliest = 0;
        for (const auto& o : logs[c].outcomes) {
            if (o.kind != Kind::list || o.status != 200) continue;
            std::size_t i = earliest;
            while (i < states.size() && states[i] != o.listed) ++i;
            if (i == states.size()) {
                ADD_FAILURE() << "client " << c << " saw a listing that is no state of the file ("
                              << o.listed.size() << " names)";
                continue;
            }
            earliest = i;
        }
    }

    // The figures of the run, for the record.
    std::cout << "[ stress   ] " << changes << " changes (" << added << " adds, " << removed << " removals), "
              << listings << " listings, " << states.size() - 1 << " journal entries, " << fileNames.size()
              << " names at the end\n";
}

}  // namespace
}  // namespace quorvane::testing
