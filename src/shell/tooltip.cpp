#include "shell/tooltip.hpp"

#include "machine/state/link_status.hpp"
#include "platform/tray.hpp"

#include <memory>
#include <mutex>
#include <string_view>

namespace {

// Code points of a reason shown before it is cut; with the name, the state
// and an address it stays within the 127 characters Windows shows.
constexpr std::size_t reason_limit = 64;

bool is_continuation(char c) noexcept { return (static_cast<unsigned char>(c) & 0xc0) == 0x80; }
bool is_lower(char c) noexcept { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) noexcept { return c >= 'A' && c <= 'Z'; }

// One line: control characters (a system text's "\r\n", say) become blanks.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
    return out;
}

// "connect: Connection refused." -> "connection refused": without the step
// that failed (one lower-case word before ": "), the system's final period and
// its capital (unless the word is an abbreviation such as "I/O" or "SSL"),
// cut at a word when long.
std::string short_reason(std::string_view reason) {
    std::string text = one_line(reason);
    std::string_view rest = text;
    if (auto colon = rest.find(": "); colon != std::string_view::npos && colon > 0) {
        const auto step = rest.substr(0, colon);
        bool word = true;
        for (char c : step) word = word && is_lower(c);
        if (word) rest.remove_prefix(colon + 2);
    }
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '.')) rest.remove_suffix(1);
    std::string out(rest);
    if (out.size() >= 2 && is_upper(out[0]) && is_lower(out[1])) out[0] = static_cast<char>(out[0] - 'A' + 'a');

    std::size_t points = 0;
    std::size_t end = 0;  // byte offset just after `reason_limit` code points
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (is_continuation(out[i])) continue;
        if (points == reason_limit) {
            end = i;
            break;
        }
        ++points;
    }
    if (end == 0) return out;  // short enough
    // At the last blank, unless that would leave little of it.
    if (auto blank = out.rfind(' ', end); blank != std::string::npos && blank >= end / 2) end = blank;
    out.resize(end);
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out + "\xe2\x80\xa6";  // …
}

}  // namespace

std::string tooltip_text(const LinkStatus& status) {
    std::string text = "pelorin\n";
    text += state_text(status.state);
    if (!status.machine.empty()) text += " to " + one_line(status.machine);
    if (status.state == LinkStatus::State::not_connected && !status.reason.empty())
        text += ": " + short_reason(status.reason);
    return text;
}

void follow_link_state(platform::Tray& tray, LinkStatusBoard& board) {
    // Each showing reads the board afresh under one lock, so the first showing
    // and a change's, when they meet, can't leave the older state shown.
    auto show = [&tray, &board, order = std::make_shared<std::mutex>()] {
        std::lock_guard lock(*order);
        tray.set_tooltip(tooltip_text(board.read()));
    };
    board.watch([show](const LinkStatus&) { show(); });
    show();
}
