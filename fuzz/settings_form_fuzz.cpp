// The /settings form reader (read_settings_form) and the client address
// (client_ip), web/settings_page.hpp.
//
// Input: the first byte chooses the case, the rest is the text:
//   0  form body, Content-Type application/x-www-form-urlencoded
//   1  form body, the same type in other letter case, blanks and a charset
//   2  form body, no Content-Type (always declined: 404)
//   3  Content-Type up to the first '\n', then the body
//   4  X-Real-IP header value for client_ip
//   5  client_ip without the header (the peer's address comes back)
#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "web/settings_page.hpp"

#include <optional>
#include <string>

namespace {

const std::string peer = "192.0.2.1";

// Cases whose answer is known without restating the reader's media-type rule:
// no type is never a form, the bare form type (any letter case, with
// parameters) always is.
std::optional<bool> known_form_type(const std::string* content_type) {
    if (!content_type) return false;
    const std::string_view bare = "application/x-www-form-urlencoded";
    if (content_type->size() < bare.size() || !iequals(std::string_view(*content_type).substr(0, bare.size()), bare))
        return std::nullopt;
    if (content_type->size() == bare.size() || (*content_type)[bare.size()] == ';') return true;
    return std::nullopt;
}

void check_form(const std::string* content_type, std::string_view body) {
    const FormOutcome out = read_settings_form(content_type, body);
    FUZZ_CHECK(out.status == 0 || out.status == 400 || out.status == 404 || out.status == 422 || out.status == 500);
    FUZZ_CHECK(out.settings.has_value() == (out.status == 0));
    FUZZ_CHECK(out.problem.empty() == (out.status == 0));
    if (auto form = known_form_type(content_type)) FUZZ_CHECK((out.status == 404) == !*form);
    if (out.status == 404) return;
    // Only the first settings_form_limit bytes are read, and they must be UTF-8.
    const std::string_view read = body.substr(0, settings_form_limit);
    FUZZ_CHECK((out.status == 500) == !is_utf8(read));
    if (out.status != 0) return;

    const Settings& s = *out.settings;
    FUZZ_CHECK(is_utf8(s.bot_host));

    // What was accepted, written again as a form (host fully percent-encoded,
    // fields in either order, with the ignored _method), reads back the same.
    const std::string form_type = "application/x-www-form-urlencoded";
    const std::string host = percent_encode_all(s.bot_host);
    const std::string port = std::to_string(s.bot_port);
    for (const std::string& again : {"bot_host=" + host + "&bot_port=" + port,
                                     "_method=post&bot_port=" + port + "&&bot_host=" + host + "&"}) {
        if (again.size() > settings_form_limit) continue;
        const FormOutcome back = read_settings_form(&form_type, again);
        FUZZ_CHECK(back.status == 0);
        FUZZ_CHECK(back.settings == out.settings);
    }

    // Empty items are skipped: a leading '&' changes nothing.
    if (body.size() < settings_form_limit) {
        const FormOutcome shifted = read_settings_form(content_type, "&" + std::string(body));
        FUZZ_CHECK(shifted.status == 0 && shifted.settings == out.settings);
    }
}

void check_client_ip(const std::string* header) {
    const std::string ip = client_ip(header, peer);
    FUZZ_CHECK(!ip.empty());
    if (!header) {
        FUZZ_CHECK(ip == peer);
        return;
    }
    // An address taken from the header is in its canonical text form: reading
    // that text again gives the same text.
    if (ip != peer) {
        FUZZ_CHECK(client_ip(&ip, "none") == ip);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text = as_text(data + 1, size - 1);
    switch (data[0] % 6) {
        case 0: {
            const std::string type = "application/x-www-form-urlencoded";
            check_form(&type, text);
            break;
        }
        case 1: {
            const std::string type = " \tApplication/X-WWW-Form-URLencoded \t; charset=UTF-8";
            check_form(&type, text);
            break;
        }
        case 2:
            check_form(nullptr, text);
            break;
        case 3: {
            const std::size_t cut = text.find('\n');
            const std::string type(text.substr(0, cut));
            check_form(&type, cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1));
            break;
        }
        case 4: {
            const std::string header(text);
            check_client_ip(&header);
            break;
        }
        case 5:
            check_client_ip(nullptr);
            break;
    }
    return 0;
}
