#include "shell/tooltip.hpp"

#include "machine/state/link_status.hpp"
#include "common/text.hpp"
#include "platform/tray.hpp"

#include <memory>
#include <mutex>

namespace {

// One line: control characters (in a host name written by another program)
// become blanks.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    return out;
}

// What Windows shows of a tooltip, in UTF-16 units.
constexpr std::size_t tooltip_limit = 127;

// UTF-16 units of the address shown: beside the longest kind's words the
// state line stays readable in a menu, and the tooltip within its limit.
constexpr std::size_t address_limit = 56;

// UTF-16 units of the code point that UTF-8 byte `lead` starts; 0 for a
// continuation byte.
std::size_t units_of(unsigned char lead) noexcept {
    if ((lead & 0xc0) == 0x80) return 0;
    return lead >= 0xf0 ? 2 : 1;
}

std::size_t utf16_units(std::string_view text) noexcept {
    std::size_t units = 0;
    for (unsigned char c : text) units += units_of(c);
    return units;
}

// At most `limit` UTF-16 units (limit >= 1), the last of them an ellipsis when cut.
std::string shown(std::string text, std::size_t limit) {
    if (utf16_units(text) <= limit) return text;
    std::size_t units = 0;
    std::size_t cut = 0;  // where the first code point that no longer fits beside the ellipsis starts
    for (; cut < text.size(); ++cut) {
        const std::size_t more = units_of(static_cast<unsigned char>(text[cut]));
        if (more && units + more > limit - 1) break;
        units += more;
    }
    text.resize(cut);
    return text + "\xe2\x80\xa6";  // …
}

// The state line with at most `room` UTF-16 units of the address.
std::string line_for(const LinkStatus& status, Language language, std::size_t room) {
    // Counted as the tray counts it: a byte that starts no valid sequence (in
    // another program's row) is U+FFFD, one unit.
    const std::string machine = shown(valid_utf8(one_line(status.machine)), room);
    const bool named = !machine.empty();
    switch (status.state) {
        case LinkStatus::State::connected:
            return named ? say(Words::tip_connected, language, {machine}) : say(Words::tip_connected_bare, language);
        case LinkStatus::State::connecting:
            return named ? say(Words::tip_connecting, language, {machine}) : say(Words::tip_connecting_bare, language);
        case LinkStatus::State::not_connected: {
            const auto why = kind_words(status.kind, language);
            return named ? say(Words::tip_not_connected, language, {machine, why})
                         : say(Words::tip_not_connected_bare, language, {why});
        }
    }
    return {};
}

// The longest start of UTF-8 `text` within `limit` UTF-16 units.
std::string cut_to(std::string text, std::size_t limit) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const std::size_t more = units_of(static_cast<unsigned char>(text[i]));
        if (more && units + more > limit) {
            text.resize(i);
            break;
        }
        units += more;
    }
    return text;
}

}  // namespace

std::string tray_state_line(const LinkStatus& status, Language language) {
    return line_for(status, language, address_limit);
}

std::string tooltip_text(const LinkStatus& status, Language language, std::string_view version) {
    const std::string head = valid_utf8(one_line(version.empty() ? "pelorin" : "pelorin " + std::string(version))) + "\n";
    std::string text = head + line_for(status, language, address_limit);
    // The address gives up what is too much, the words of the state stay. A
    // cut may take a unit more than asked (half a pair is not kept): a second
    // round at most.
    for (std::size_t room = address_limit, units = utf16_units(text); units > tooltip_limit && room > 1;
         units = utf16_units(text)) {
        const std::size_t over = units - tooltip_limit;
        room = room > over + 1 ? room - over : 1;
        text = head + line_for(status, language, room);
    }
    return cut_to(std::move(text), tooltip_limit);  // only a version longer than any made comes to this
}

LinkStatusBoard::Watch follow_link_state(platform::Tray& tray, LinkStatusBoard& board, Language language,
                                         std::string version) {
    // Each showing reads the board afresh under one lock, so the first showing
    // and a change's, when they meet, can't leave the older state shown.
    auto show = [&tray, &board, language, version = std::move(version), order = std::make_shared<std::mutex>()] {
        std::lock_guard lock(*order);
        const LinkStatus status = board.read();
        tray.set_state_picture(status.state == LinkStatus::State::connected);
        tray.set_state_line(tray_state_line(status, language));
        tray.set_tooltip(tooltip_text(status, language, version));
    };
    auto watch = board.watch([show](const LinkStatus&) { show(); });
    show();
    return watch;
}
