#pragma once
// What the tray tells of the link: the tooltip (the program's name and
// version, and the state), the state line at the top of the menu and the
// picture, so that the operator (and a screen reader) can tell from the
// desktop whether the machine is reached.
#include "common/words.hpp"
#include "machine/state/link_status.hpp"

#include <string>
#include <string_view>

namespace platform {
class Tray;
}

// "connected to 10.0.0.5:8081", "connecting to 10.0.0.5:8081" or "not
// connected to 10.0.0.5:8081: it refuses the connection" (the latest failure's
// kind in a few words), in `language`.
std::string tray_state_line(const LinkStatus& status, Language language);

// "pelorin 1.2.3" on the first line, the state line on the second; within the
// 127 UTF-16 units Windows shows, a long address shortened to fit.
std::string tooltip_text(const LinkStatus& status, Language language, std::string_view version);

// Shows `board`'s state in `tray`'s tooltip, state line and picture (the
// connected one only while connected) now and after every change, until the
// watch it gives ends, which must come before the tray is released.
LinkStatusBoard::Watch follow_link_state(platform::Tray& tray, LinkStatusBoard& board, Language language,
                                         std::string version);
