/*
 * Turns the text of config.json into a Config by parsing it, reading six keys by type and then
 * moving the values across. Any failure returns at once, so no partly filled Config gets out.
 * Ranges and names are not judged here, only types.
 */
#include "config/config.hpp"

#include "json/fields.hpp"
#include "json/reader.hpp"

namespace quorvane::config {

Result<Config> decodeConfig(std::string_view text) {
    // The whole text is checked before any field is filled: a syntax error
    // anywhere wins over a wrong type earlier in the file.
    Result<json::Value> parsed = json::parse(text, json::Trailing::Rejected);
    if (!parsed) return failure(parsed);

    Result<const json::Object*> members = json::recordObject(*parsed, "Config");
    if (!members) return failure(members);

    Config config;
    // The keys are read in a fixed order and the first wrong type is the one reported: port before
    // hashCost, wherever they stand in the text.
    Result<std::optional<std::string>> path = json::stringField(**members, "htpasswdPath");
    if (!path) return failure(path);
    Result<std::optional<std::int64_t>> port = json::integerField(**members, "port");
    if (!port) return failure(port);
    Result<std::optional<std::vector<std::string>>> hosts = json::stringArrayField(**members, "allowedHosts");
    if (!hosts) return failure(hosts);
    Result<std::optional<std::vector<std::string>>> clients = json::stringArrayField(**members, "allowedClients");
    if (!clients) return failure(clients);
    Result<std::optional<std::string>> hash = json::stringField(**members, "passwordHash");
    if (!hash) return failure(hash);
    Result<std::optional<std::int64_t>> cost = json::integerField(**members, "hashCost");
    if (!cost) return failure(cost);

    if (path->has_value()) config.HtpasswdPath = std::move(**path);
    if (port->has_value()) config.Port = **port;
    if (hosts->has_value()) config.AllowedHosts = std::move(**hosts);
    if (clients->has_value()) config.AllowedClients = std::move(**clients);
    // These two stay optional, so a hashCost of 0 reaches checkHashChoice as a given value, unlike
    // a port of 0.
    config.PasswordHash = std::move(*hash);
    config.HashCost = *cost;
    return config;
}

}  // namespace quorvane::config
