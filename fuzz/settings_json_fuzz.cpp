// The stored settings JSON (settings_from_json and settings_to_json,
// store/settings.hpp).
//
// Input: the first byte chooses the case, the rest is the text:
//   even  the JSON text as read from the settings table
//   odd   two bytes of port, then host bytes (not always UTF-8) to write and read back
#include "common/text.hpp"
#include "fuzz_support.hpp"
#include "store/settings.hpp"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text = as_text(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        const auto parsed = settings_from_json(text);
        if (!parsed) {
            FUZZ_CHECK(!parsed.error().text.empty());
            return 0;
        }
        // What was read is written and read back unchanged (the JSON reader only
        // lets valid UTF-8 through, so the writer has nothing to replace).
        FUZZ_CHECK(is_utf8(parsed->bot_host));
        const std::string json = settings_to_json(*parsed);
        const auto again = settings_from_json(json);
        FUZZ_CHECK(again.has_value());
        FUZZ_CHECK(*again == *parsed);
        FUZZ_CHECK(settings_to_json(*again) == json);
        return 0;
    }
    if (text.size() < 2) return 0;
    Settings s;
    s.bot_port = static_cast<std::uint16_t>(static_cast<unsigned char>(text[0]) << 8 | static_cast<unsigned char>(text[1]));
    s.bot_host = std::string(text.substr(2));
    const std::string json = settings_to_json(s);
    FUZZ_CHECK(json.starts_with(R"({"bot_host":")"));
    const auto back = settings_from_json(json);
    FUZZ_CHECK(back.has_value());
    FUZZ_CHECK(back->bot_port == s.bot_port);
    // Text that is not UTF-8 is written with replacement characters.
    if (is_utf8(s.bot_host)) FUZZ_CHECK(back->bot_host == s.bot_host);
    else FUZZ_CHECK(is_utf8(back->bot_host));
    return 0;
}
