#include "web/settings_page.hpp"

#include "common/log.hpp"
#include "common/text.hpp"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include <charconv>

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

std::string settings_page_html(const Settings& s, std::string_view build_time) {
    const std::string label_div =
        R"(<div align="right" style=" margin-right:1em; margin-bottom: 6px; display: inline-block;width:100px; ">)";
    std::string page = "<h1>settings</h1><div>built at: ";
    page += html_escape(build_time);
    page += "</div><div>using: ";
    page += html_escape(s.bot_host) + ":" + std::to_string(s.bot_port);
    page += "</div><hr></hr>";
    page += R"(<form action="/settings" method="post">)";
    page += label_div + "<span>bot_host</span></div>";
    page += R"(<input type="input" name="bot_host" value=")" + html_escape(s.bot_host) + "\"><br>";
    page += label_div + "<span>bot_port</span></div>";
    page += R"(<input type="input" name="bot_port" value=")" + std::to_string(s.bot_port) + "\"><br>";
    page += R"(<input type="submit" value="Submit">)";
    page += "</form>";
    return page;
}

namespace {

std::optional<std::uint16_t> read_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value > 65535) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool is_form_type(const std::string* content_type) {
    if (!content_type) return false;
    const std::string_view type = *content_type;
    return iequals(trim_blanks(type.substr(0, type.find(';'))), "application/x-www-form-urlencoded");
}

// What would change the machine's URL beyond its host: a path, query or
// fragment, user information, or text that can't stand in a URL at all.
bool is_host_text(std::string_view host) {
    for (unsigned char c : host)
        if (c <= 0x20 || c == 0x7f || c == '/' || c == '?' || c == '#' || c == '@' || c == '\\') return false;
    return true;
}

FormOutcome refuse(int status, std::string problem) { return FormOutcome{std::nullopt, status, std::move(problem)}; }

}  // namespace

FormOutcome read_settings_form(const std::string* content_type, std::string_view body) {
    if (!is_form_type(content_type)) return refuse(404, "not a URL-encoded form");
    body = body.substr(0, std::min(body.size(), settings_form_limit));
    if (!is_utf8(body)) return refuse(500, "form body is not UTF-8");

    // A repeated field keeps its last value: only that one is judged.
    std::optional<std::string_view> raw_host, raw_port, unexpected;
    std::size_t start = 0;
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string_view::npos) end = body.size();
        std::string_view item = body.substr(start, end - start);
        start = end + 1;
        if (item.empty()) continue;
        std::size_t eq = item.find('=');
        std::string_view name = item.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
        if (value.find('=') != std::string_view::npos) return refuse(400, "a value holds a further '='");
        if (name == "bot_host")
            raw_host = value;
        else if (name == "bot_port")
            raw_port = value;
        else if (name != "_method" && !unexpected)
            unexpected = name;
    }
    if (unexpected) return refuse(422, "unexpected field \"" + std::string(*unexpected) + "\"");
    if (!raw_host) return refuse(422, "missing field bot_host");
    if (!raw_port) return refuse(422, "missing field bot_port");
    std::string host = percent_decode(*raw_host, true);
    if (!is_utf8(host)) return refuse(422, "bot_host does not decode to UTF-8");
    if (!is_host_text(host)) return refuse(422, "bot_host is not a host name or address");
    auto port = read_port(*raw_port);
    if (!port) return refuse(422, "bot_port is not a number from 0 to 65535");
    return FormOutcome{Settings{std::move(host), *port}, 0, {}};
}

std::string client_ip(const std::string* x_real_ip, std::string_view peer_ip) {
    if (x_real_ip) {
        if (auto v4 = boost::urls::parse_ipv4_address(*x_real_ip)) return v4->to_string();
        if (auto v6 = boost::urls::parse_ipv6_address(*x_real_ip)) return v6->to_string();
    }
    return std::string(peer_ip);
}
