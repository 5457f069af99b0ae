/*
 * Every Chinese variant, simplified or traditional, gives zh; other languages give en.
 */
#include "platform/language.hpp"

#include <windows.h>

namespace platform {

Language ui_language() noexcept {
    return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE ? Language::zh : Language::en;
}

}  // namespace platform
