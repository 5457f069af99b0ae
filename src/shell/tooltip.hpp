#pragma once
// The tray icon's tooltip: the program's name and the link's state, so that
// the operator (and a screen reader) can tell from the desktop whether the
// machine is reached.
#include "common/words.hpp"

#include <string>

namespace platform {
class Tray;
}
struct LinkStatus;
class LinkStatusBoard;

// "pelorin" on the first line; on the second "connected to 10.0.0.5:8081",
// "connecting to 10.0.0.5:8081" or "not connected to 10.0.0.5:8081: it
// refuses the connection" (the latest failure's kind in a few words), in
// `language`.
std::string tooltip_text(const LinkStatus& status, Language language = Language::en);

// Shows `board`'s state in `tray`'s tooltip now and after every change, until
// `board.watch(nullptr)`, which must come before the tray is released.
void follow_link_state(platform::Tray& tray, LinkStatusBoard& board, Language language);
