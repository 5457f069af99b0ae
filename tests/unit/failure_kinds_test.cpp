// The kinds of failure: the add-on's one list (PELORIN_FAILURE_KINDS,
// common/error.hpp), from which the enum and the names are made and against
// which the build checks the words' table, here against the pages' one list
// (KINDS in dashboard/shared/machine-away.js), against which the dashboard's
// own tests check its texts and its notice.
#include "common/error.hpp"
#include "common/words.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\r')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

// The names in `export const KINDS = [ 'refused', ... ];`, in their order; an
// item that is not a quoted name is kept as it is, so that the comparison shows it.
std::vector<std::string> pages_kinds() {
    const std::string script = file_text(PELORIN_SOURCE_DIR "/dashboard/shared/machine-away.js");
    constexpr std::string_view opening = "export const KINDS = [";
    const std::size_t start = script.find(opening);
    if (start == std::string::npos) return {};
    const std::size_t end = script.find("];", start);
    if (end == std::string::npos) return {};
    std::string_view items(script.data() + start + opening.size(), end - start - opening.size());
    std::vector<std::string> names;
    while (!items.empty()) {
        const std::size_t comma = items.find(',');
        const std::string_view item = trimmed(items.substr(0, comma));
        items.remove_prefix(comma == std::string_view::npos ? items.size() : comma + 1);
        if (item.empty()) continue;  // after the last item's comma
        const bool quoted = item.size() >= 2 && item.front() == '\'' && item.back() == '\'';
        names.emplace_back(quoted ? item.substr(1, item.size() - 2) : item);
    }
    return names;
}

}  // namespace

TEST(FailureKindList, ThePagesKnowEveryKindTheAddOnNamesAndNoOther) {
    const std::vector<std::string> pages = pages_kinds();
    ASSERT_FALSE(pages.empty()) << "no `export const KINDS = [...];` in dashboard/shared/machine-away.js";
    const std::set<std::string> named_by_pages(pages.begin(), pages.end());
    EXPECT_EQ(named_by_pages.size(), pages.size()) << "a kind twice in the pages' list";
    std::set<std::string> named_here;
    for (const auto& kind : failure_kinds) named_here.emplace(kind.name);
    EXPECT_EQ(named_by_pages, named_here);
}

TEST(FailureKindList, EachHasItsNameAndItsOwnWordsByItsValue) {
    std::set<std::string_view> names, en, zh;
    for (std::size_t at = 0; at < failure_kind_count; ++at) {
        const FailureKind kind = failure_kinds[at].kind;
        EXPECT_EQ(static_cast<std::size_t>(kind), at);
        EXPECT_EQ(kind_name(kind), failure_kinds[at].name);
        for (const char c : kind_name(kind)) EXPECT_TRUE((c >= 'a' && c <= 'z') || c == '_') << kind_name(kind);
        names.insert(kind_name(kind));
        en.insert(kind_words(kind, Language::en));
        zh.insert(kind_words(kind, Language::zh));
        EXPECT_FALSE(kind_words(kind, Language::en).empty()) << kind_name(kind);
        EXPECT_NE(kind_words(kind, Language::zh), kind_words(kind, Language::en)) << kind_name(kind);
    }
    EXPECT_EQ(names.size(), failure_kind_count);
    EXPECT_EQ(en.size(), failure_kind_count) << "two kinds in the same English words";
    EXPECT_EQ(zh.size(), failure_kind_count) << "two kinds in the same Chinese words";
    EXPECT_EQ(failure_kinds[0].kind, FailureKind::other);

    // A value past the list (another program's, or memory gone wrong) reads as other.
    const auto past = static_cast<FailureKind>(failure_kind_count);
    EXPECT_EQ(kind_name(past), "other");
    EXPECT_EQ(kind_words(past, Language::en), kind_words(FailureKind::other, Language::en));
    EXPECT_EQ(kind_words(past, Language::zh), kind_words(FailureKind::other, Language::zh));
}

// A few rows of the words' tables by their keys: the build checks the keys'
// places, these that the words beside a key are its own.
TEST(Words, AFewRowsByTheirKeys) {
    EXPECT_EQ(kind_words(FailureKind::refused, Language::en), "it refuses the connection");
    EXPECT_EQ(kind_words(FailureKind::settings_unreadable, Language::en), "this add-on can't read its stored address");
    EXPECT_EQ(kind_words(FailureKind::settings_unreadable, Language::zh), "本插件无法读取保存的地址");
    EXPECT_EQ(words(Words::stored_unreadable, Language::en), "(the stored address can't be read)");
    EXPECT_EQ(words(Words::add_on_silent, Language::en), "the add-on does not answer: is it still running?");
    EXPECT_EQ(words(Words::menu_log_folder, Language::zh), "打开日志文件夹");
    EXPECT_EQ(words(Words::count_, Language::en), "");
}
