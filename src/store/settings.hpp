#pragma once
// The machine's address, kept as an append-only history in the `settings`
// table of jobs.db; the row with the largest id is the one in force.
#include "common/error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

struct Settings {
    std::string bot_host = "localhost";
    std::uint16_t bot_port = 8081;
    bool operator==(const Settings&) const = default;
};

struct SettingsRow {
    std::string ip;
    Settings settings;
};

// Compact JSON, `bot_host` first: {"bot_host":"localhost","bot_port":8081}.
std::string settings_to_json(const Settings& settings);
// Members in any order, others ignored; `bot_port` must be an integer 0..65535.
Result<Settings> settings_from_json(std::string_view text);

// <profile>/pelorin/jobs.db; creates the data folder on every call.
Result<std::filesystem::path> settings_db_path();

Result<void> create_settings_table();
Result<void> insert_settings(std::string_view ip, const Settings& settings);
Result<std::int64_t> max_settings_id();
// Stores the default row first when the table is empty.
Result<SettingsRow> current_settings();
