#pragma once
// The language of the system's user interface, for the add-on's own words
// outside a page (the tooltip, boxes): Chinese or English.
#include "common/words.hpp"

namespace platform {

// Windows: the user's interface language; elsewhere: LC_ALL, LC_MESSAGES or
// LANG, the first that is set. Chinese for any Chinese, else English.
Language ui_language() noexcept;

}  // namespace platform
