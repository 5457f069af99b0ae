/*
 * Builds the settings page and reads the form it posts. read_settings_form checks the body's type
 * and encoding, splits it into fields and judges them in a fixed order; its outcome holds either
 * settings or a status and a reason, with the typed values once the fields have been read.
 * settings_refusal_html puts typed values back into the form so that they can be corrected, and
 * form_problem words the reason in the reader's language. The functions share no state.
 */
#include "web/settings_page.hpp"

#include "common/log.hpp"
#include "common/text.hpp"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include <charconv>

// A single quote stays as it is, so an escaped value belongs in text or in a double-quoted
// attribute, as in form_html.
std::string html_escape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '"': out += "&quot;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out.push_back(c);
        }
    }
    return out;
}

namespace {

std::string page_head(std::string_view build_time, std::string_view using_text) {
    std::string head = "<h1>settings</h1><div>built at: ";
    head += html_escape(build_time);
    head += "</div><div>using: ";
    head += html_escape(using_text);
    head += "</div><hr></hr>";
    return head;
}

// `port` is text: a refused form shows what was typed, which need not be a number.
std::string form_html(std::string_view host, std::string_view port) {
    const std::string label_div =
        R"(<div align="right" style=" margin-right:1em; margin-bottom: 6px; display: inline-block;width:100px; ">)";
    std::string form = R"(<form action="/settings" method="post">)";
    form += label_div + "<span>bot_host</span></div>";
    form += R"(<input type="input" name="bot_host" value=")" + html_escape(host) + "\"><br>";
    form += label_div + "<span>bot_port</span></div>";
    form += R"(<input type="input" name="bot_port" value=")" + html_escape(port) + "\"><br>";
    form += R"(<input type="submit" value="Submit">)";
    form += "</form>";
    return form;
}

}  // namespace

std::string settings_page_html(const Settings& s, std::string_view build_time) {
    return page_head(build_time, address_text(s)) + form_html(s.bot_host, std::to_string(s.bot_port));
}

std::string settings_refusal_html(const std::optional<Settings>& stored, std::string_view build_time,
                                  std::string_view reason, std::string_view typed_host, std::string_view typed_port,
                                  Language language) {
    std::string page =
        page_head(build_time, stored ? address_text(*stored) : std::string(words(Words::stored_unreadable, language)));
    // html_escape runs last, so that markup characters left or added by the two calls before it
    // are shown as text.
    page += R"(<p role="alert"><strong>)" + std::string(words(Words::not_saved, language)) + "</strong> " +
            html_escape(valid_utf8(escape_controls(reason))) + "</p>";
    page += form_html(typed_host, typed_port);
    return page;
}

namespace {

std::optional<std::uint16_t> read_port(std::string_view text) {
    // One leading + is allowed: "+80" is 80, while "++80" and "+-80" fail.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The number must take up the whole text: "80x" stops early and fails, and 70000 is out of
    // range. 0 passes here; read_settings_form refuses it with a reason of its own.
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool is_form_type(const std::string* content_type) {
    if (!content_type) return false;
    const std::string_view type = *content_type;
    // Parameters are cut off first, so "application/x-www-form-urlencoded; charset=UTF-8" still
    // counts.
    return iequals(trim_blanks(type.substr(0, type.find(';'))), "application/x-www-form-urlencoded");
}

// The link would read a ':' outside brackets as the start of a port and fail
// at every attempt; a bare IPv6 literal needs brackets to stand in a URL.
std::optional<std::pair<Words, std::string>> port_in_host(const std::string& host) {
    bool inside = false;
    bool colon = false;
    for (char c : host) {
        if (c == '[') inside = true;
        else if (c == ']') inside = false;
        else if (c == ':' && !inside) colon = true;
    }
    if (!colon) return std::nullopt;
    // Tells the two causes of a colon outside brackets apart: "::1" parses as IPv6 and needs
    // brackets, "bot:8080" does not parse and carries a port. "[::1]" has returned already.
    if (boost::urls::parse_ipv6_address(host)) return std::pair{Words::form_ipv6_brackets, host};
    return std::pair{Words::form_port_in_host, host};
}

// What the form shows again for a value: decoded when it decodes to UTF-8,
// else as it came.
std::string typed(std::string_view raw) {
    std::string decoded = percent_decode(raw, true);
    return is_utf8(decoded) ? decoded : std::string(raw);
}

}  // namespace

FormOutcome read_settings_form(const std::string* content_type, std::string_view body) {
    // For a body whose fields are not read at all: why keeps its default, and problem itself holds
    // the text.
    const auto unread = [](int status, std::string problem) {
        FormOutcome out;
        out.status = status;
        out.problem = std::move(problem);
        return out;
    };
    if (!is_form_type(content_type)) return unread(404, "not a URL-encoded form");
    body = body.substr(0, std::min(body.size(), settings_form_limit));
    if (!is_utf8(body)) return unread(500, "the form is not UTF-8 text");

    // A repeated field keeps its last value: only that one is judged.
    std::optional<std::string_view> raw_host, raw_port, unexpected, further_equals;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view item = body.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        // Splits at the first =, so "bot_host=a=b" has the value "a=b" and sets further_equals. A
        // name without = counts as present but empty: a bare "bot_port" leads to form_port_needed,
        // not form_missing_field.
        std::size_t eq = item.find('=');
        std::string_view name = item.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        if (value.find('=') != std::string_view::npos && !further_equals) further_equals = name;
        if (name == "bot_host")
            raw_host = value;
        else if (name == "bot_port")
            raw_port = value;
        else if (name != "_method" && !unexpected)
            unexpected = name;
    }
    FormOutcome out;
    if (raw_host) out.typed_host = typed(*raw_host);
    if (raw_port) out.typed_port = typed(*raw_port);
    // Completes the shared outcome, which already holds the typed values, and moves it out; the
    // result must be returned at once, since out is spent afterwards. problem is in English here,
    // while why and slots let form_problem word the same reason in another language.
    auto refuse = [&](int status, Words why, std::vector<std::string> slots = {}) {
        out.status = status;
        out.why = why;
        out.slots = std::move(slots);
        out.problem = form_problem(out, Language::en);
        return std::move(out);
    };
    // Names are shown as they came, decoded only for the reader.
    if (further_equals) return refuse(400, Words::form_further_equals, {typed(*further_equals)});
    if (unexpected) return refuse(422, Words::form_unexpected_field, {typed(*unexpected)});
    if (!raw_host) return refuse(422, Words::form_missing_field, {"bot_host"});
    if (!raw_port) return refuse(422, Words::form_missing_field, {"bot_port"});
    std::string host = percent_decode(*raw_host, true);
    if (!is_utf8(host)) return refuse(422, Words::form_host_not_utf8);
    // Every call and every attempt of the link would fail with the address unusable.
    if (host.empty()) return refuse(422, Words::form_host_needed);
    if (host.size() > host_length_limit)
        return refuse(422, Words::form_host_too_long, {std::to_string(host_length_limit), std::to_string(host.size())});
    if (!host_problem(host).empty()) return refuse(422, Words::form_not_a_host, {host});
    if (auto why = port_in_host(host)) return refuse(422, why->first, {std::move(why->second)});
    auto port = read_port(*raw_port);
    if (!port)
        return raw_port->empty() ? refuse(422, Words::form_port_needed)
                                 : refuse(422, Words::form_not_a_port, {out.typed_port});
    // Nothing listens on port 0: the link would try it every second for ever.
    if (*port == 0) return refuse(422, Words::form_port_zero);
    // Reached when each test above has passed: the host is not empty and the port is 1 to 65535.
    // No other path sets settings.
    out.settings = Settings{std::move(host), *port};
    return out;
}

std::string form_problem(const FormOutcome& form, Language language) {
    // count_ marks an outcome without a translatable reason; its problem is returned as it is,
    // whatever language is asked for.
    if (form.why == Words::count_) return form.problem;
    // A missing slot reads as empty text, so a reason with fewer than two values can be worded by
    // the same call.
    const auto slot = [&](std::size_t i) { return i < form.slots.size() ? std::string_view(form.slots[i]) : std::string_view(); };
    return say(form.why, language, {slot(0), slot(1)});
}

std::string client_ip(const std::string* x_real_ip, std::string_view peer_ip) {
    if (x_real_ip) {
        // A header that parses as an address is returned in its normal form: "0:0:0:0:0:0:0:1"
        // gives "::1". Otherwise peer_ip is returned unchanged.
        if (auto v4 = boost::urls::parse_ipv4_address(*x_real_ip)) return v4->to_string();
        if (auto v6 = boost::urls::parse_ipv6_address(*x_real_ip)) return v6->to_string();
    }
    return std::string(peer_ip);
}
