#pragma once
// The add-on's own words for people, in English and Chinese: one table, keyed
// by what is said (a failure's kind, a line of the settings block, a reason a
// form was refused). The faces (pages, the 500's line, the tooltip, boxes)
// fill them in; the system's own text is only ever a detail inside them.
#include "common/error.hpp"

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

enum class Language : std::uint8_t { en, zh };

enum class Words : std::uint8_t {
    // The settings block and /status's summary.
    connected_since,       // {0} address, {1} time
    connecting_to,         // {0}
    not_connected,         // {0} address, {1} kind words, {2} detail, {3} time
    last_event,            // {0} time
    last_failed_call,      // {0} path, {1} time, {2} kind words, {3} detail
    version,               // {0}
    add_on_silent,         // the settings page's script: /status did not answer
    // A failed /api/ call's line.
    call_failed_at,        // {0} address, {1} kind words, {2} detail
    call_failed,           // {0} kind words, {1} detail
    too_many_answers,
    // Saves.
    not_saved,
    stored_unreadable,
    only_on_this_pc,
    add_on_ending,
    // The log file's page, asked from another PC.
    log_only_on_this_pc,
    // Why a form was refused.
    form_further_equals,   // {0} field
    form_unexpected_field, // {0}
    form_missing_field,    // {0}
    form_host_not_utf8,
    form_host_needed,
    form_host_too_long,    // {0} limit, {1} length
    form_not_a_host,       // {0}
    form_ipv6_brackets,    // {0}
    form_port_in_host,     // {0}
    form_port_needed,
    form_not_a_port,       // {0}
    form_port_zero,
    form_own_address,      // {0}
    // The tray's tooltip.
    tip_connected,         // {0} address
    tip_connecting,        // {0}
    tip_not_connected,     // {0}, {1} kind words
    tip_connected_bare,
    tip_connecting_bare,
    tip_not_connected_bare,  // {0} kind words
    // Boxes.
    box_settings_database,  // {0} path, {1} detail
    // The settings page.
    saved_address,          // {0} address
    log_file_link,
    settings_file_unreadable,  // {0} time, {1} detail
    // The tray's menu, after "Home" and "Restart".
    menu_settings,
    menu_log_folder,
    menu_exit,
    count_
};

// What happened, as a clause: "it refuses the connection", "连接被拒绝".
std::string_view kind_words(FailureKind kind, Language language) noexcept;

std::string_view words(Words what, Language language) noexcept;

// `words(what)` with {0}, {1}, ... replaced by `slots`.
std::string say(Words what, Language language, std::initializer_list<std::string_view> slots = {});

// "zh" for any Chinese, else "en".
Language language_named(std::string_view tag) noexcept;
