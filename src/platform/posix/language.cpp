/*
 * Takes the language from the first locale variable that isn't empty, in POSIX's order of
 * precedence.
 */
#include "platform/language.hpp"

#include <cstdlib>

namespace platform {

Language ui_language() noexcept {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(name); value && *value) return language_named(value);
    return Language::en;
}

}  // namespace platform
