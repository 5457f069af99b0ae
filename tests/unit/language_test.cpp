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
        // Order and weights choose between the two languages there are.
        {"en-US,en;q=0.9,zh;q=0.1", "en"},
        {"en-US,en;q=0.9,zh-CN;q=0.8", "en"},
        {"zh-CN,zh;q=0.9,en;q=0.8", "zh_cn"},
        {"en;q=0.5,zh;q=0.9", "zh_cn"},
        {"en;q=0.8,zh-TW;q=0.8", "en"},       // a tie: the first named
        {"zh;q=0.8,en-GB;q=0.8", "zh_cn"},
        {"fr-FR,fr;q=0.9,en;q=0.7,zh;q=0.6", "en"},
        {"fr-FR,zh;q=0.2", "zh_cn"},          // Chinese the only one named, whatever its weight
        {"en-US;q=0.4 , zh ; q = 0.5", "zh_cn"},
        {"en;q=x,zh;q=0.9", "en"},            // a weight that can't be read counts as 1
        {"enx,zh;q=0.5", "zh_cn"},            // "enx" is not English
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
    Request lower;
    lower.headers.emplace_back("accept-language", "zh");
    EXPECT_EQ(language_folder(RequestSnapshot::of(lower)), "zh_cn");
    EXPECT_EQ(request_language(lower), Language::zh);
    // The add-on's own words follow the same choice as the pages.
    for (const auto& c : cases) {
        Request r;
        if (c.header) r.headers.emplace_back("Accept-Language", c.header);
        EXPECT_EQ(request_language(r) == Language::zh, std::string(c.folder) == "zh_cn") << (c.header ? c.header : "");
    }
}
