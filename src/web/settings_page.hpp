#pragma once
// The /settings page: the address in use and a form to change it.
#include "common/error.hpp"
#include "common/words.hpp"
#include "store/settings.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Escapes '"', '&', '<' and '>' only.
std::string html_escape(std::string_view text);

std::string settings_page_html(const Settings& settings, std::string_view build_time);

// The page for a refused form: the same head, then why it was refused, then the
// form again with what was typed. `stored`: the address in use, when it could be read.
std::string settings_refusal_html(const std::optional<Settings>& stored, std::string_view build_time,
                                  std::string_view reason, std::string_view typed_host, std::string_view typed_port,
                                  Language language = Language::en);

// Outcome of reading a submitted form: the settings, or the status to answer.
struct FormOutcome {
    std::optional<Settings> settings;
    int status = 0;        // 0 with settings; otherwise 400, 404, 422 or 500
    std::string problem;   // why, naming the field: "bot_port: 65536 is not a port number (1–65535)"
    // The same in words of either language: the text and what fills it in.
    Words why = Words::count_;
    std::vector<std::string> slots;
    // What was typed, decoded as far as it decodes, to show the form again.
    std::string typed_host, typed_port;
};

inline constexpr std::size_t settings_form_limit = 32768;

// Why the form was refused, in `language`.
std::string form_problem(const FormOutcome& form, Language language);

// Strict reading of an application/x-www-form-urlencoded body with exactly
// `bot_host` and `bot_port` (and an ignored `_method`). 404 when the body is
// not such a form at all (the route declines).
FormOutcome read_settings_form(const std::string* content_type, std::string_view body);

// The client's address as text: a valid X-Real-IP wins over the peer.
std::string client_ip(const std::string* x_real_ip, std::string_view peer_ip);
