/*
 * Runs language_folder over sample headers: a lower-case zh anywhere in the Accept-Language value
 * gives zh_cn whatever its q weight, and the other values tried, like an absent header, give en.
 */
#include "web/file_routes.hpp"

#include <gtest/gtest.h>

TEST(Language, ChosenFromAcceptLanguage) {
    struct Case {
        const char* header;  // nullptr: absent
        const char* folder;
    };
    const Case cases[] = {
        {nullptr, "en"},
        {"zh-CN,zh;q=0.9", "zh_cn"},
        {"zh-TW", "zh_cn"},
        {"zh-HK", "zh_cn"},
        {"en-US,en;q=0.9,zh;q=0.1", "zh_cn"},
        {"zh-Hans-CN", "zh_cn"},
        {"de-DE,de;q=0.9", "en"},
        {"ZH-CN", "en"},
        {"", "en"},
        {"en-US , fr", "en"},
    };
    for (const auto& c : cases) {
        Request r;
        if (c.header) r.headers.emplace_back("Accept-Language", c.header);
        EXPECT_EQ(language_folder(RequestSnapshot::of(r)), c.folder) << (c.header ? c.header : "absent");
    }
    // The header's name matches in lower case too, unlike its value, where ZH-CN gives en.
    Request lower;
    lower.headers.emplace_back("accept-language", "zh");
    EXPECT_EQ(language_folder(RequestSnapshot::of(lower)), "zh_cn");
}
