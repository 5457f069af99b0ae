#include "shell/tooltip.hpp"

#include "machine/state/link_status.hpp"
#include "common/text.hpp"
#include "platform/tray.hpp"

#include <memory>
#include <mutex>
#include <string_view>

namespace {

// One line: control characters (in a host name written by another program)
// become blanks.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    return out;
}

// Code points of the address shown: with the name, the state and the longest
// kind's words the text stays within the 127 characters Windows shows.
constexpr std::size_t address_limit = 56;

// At most `address_limit` code points, the last of them an ellipsis when cut.
std::string shown(std::string text) {
    std::size_t points = 0;
    std::size_t cut = 0;  // where the last code point that fits beside the ellipsis starts
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xc0) == 0x80) continue;
        if (++points == address_limit) cut = i;
        if (points > address_limit) {
            text.resize(cut);
            return text + "\xe2\x80\xa6";  // …
        }
    }
    return text;
}

}  // namespace

std::string tooltip_text(const LinkStatus& status, Language language) {
    const std::string machine = shown(one_line(status.machine));
    const bool named = !machine.empty();
    std::string text = "pelorin\n";
    switch (status.state) {
        case LinkStatus::State::connected:
            text += named ? say(Words::tip_connected, language, {machine}) : say(Words::tip_connected_bare, language);
            break;
        case LinkStatus::State::connecting:
            text += named ? say(Words::tip_connecting, language, {machine}) : say(Words::tip_connecting_bare, language);
            break;
        case LinkStatus::State::not_connected: {
            const auto why = kind_words(status.kind, language);
            text += named ? say(Words::tip_not_connected, language, {machine, why})
                          : say(Words::tip_not_connected_bare, language, {why});
            break;
        }
    }
    return valid_utf8(text);
}

void follow_link_state(platform::Tray& tray, LinkStatusBoard& board, Language language) {
    // Each showing reads the board afresh under one lock, so the first showing
    // and a change's, when they meet, can't leave the older state shown.
    auto show = [&tray, &board, language, order = std::make_shared<std::mutex>()] {
        std::lock_guard lock(*order);
        tray.set_tooltip(tooltip_text(board.read(), language));
    };
    board.watch([show](const LinkStatus&) { show(); });
    show();
}
