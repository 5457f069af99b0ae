/*
 * Looks up the program's wording in English or Chinese and fills values into it. FailureKind and
 * Words each index a table of their own, and the static_asserts let kind_words() and words() go
 * straight to a row by the value's number. say() builds on words(): it copies the text and puts
 * the caller's slots where the numbered braces stand. The views returned point to string literals,
 * so they stay good for the whole run; say() returns a string of its own.
 */
#include "common/words.hpp"

#include "common/keyed_rows.hpp"

#include <cstddef>
#include <iterator>

namespace {

// What is said of `key`, in each language. Each table has a row for every
// value of its enum, in the enum's order, each naming its value: the build
// fails on a row missing, doubled or out of place (keyed_rows.hpp), and a
// lookup takes the row at the value's number.
template <class Key>
struct Worded {
    // Not read by the lookups, which go by position; it ties the row to its value for the check at
    // build time.
    Key key;
    std::string_view en, zh;
};

// The pages' notice (dashboard/texts/) says each kind in the same words, with
// a hint where a page has room for one.
constexpr Worded<FailureKind> kinds[] = {
    {FailureKind::other, "something went wrong", "出现了错误"},
    {FailureKind::refused, "it refuses the connection", "连接被拒绝"},
    {FailureKind::timed_out, "it did not answer in time", "没有按时回答"},
    {FailureKind::no_such_host, "no computer of that name is known", "找不到该名称的计算机"},
    {FailureKind::no_route, "the network has no way to it", "网络无法到达该机器"},
    {FailureKind::connection_broken, "the connection broke off", "连接中断"},
    {FailureKind::bad_answer, "its answer is not what this add-on reads", "回答的格式不是本插件能读取的"},
    {FailureKind::own_address, "the address is this add-on itself", "该地址是本插件自己的地址"},
    {FailureKind::unusable_address, "the stored address can't be used", "保存的地址无法使用"},
    {FailureKind::settings_unreadable, "this add-on can't read its stored address", "本插件无法读取保存的地址"},
    {FailureKind::too_many_answers, "this add-on holds too many of the machine's answers at once; try again",
     "本插件同时保存的机器回答过多，请稍后重试"},
    {FailureKind::abandoned, "the browser left before the machine answered", "浏览器在机器回答之前离开了"},
};
// A new FailureKind needs its row at the same place as in the enum. other has to stay the first,
// since kind_words() falls back on row 0.
static_assert(keyed_rows::in_order<kinds, failure_kind_count>());

// The number in braces is the place of a value in the slots given to say(), so both languages must
// mean the same value by it, though either may move or repeat it. form_ipv6_brackets uses {0}
// twice: given ::1, it ends in [::1]. Renumbering a text means changing the calls that fill it.
constexpr Worded<Words> table[] = {
    {Words::connected_since, "machine: connected to {0} since {1}", "机器：已连接到 {0}，自 {1} 起"},
    {Words::connecting_to, "machine: connecting to {0}", "机器：正在连接 {0}"},
    {Words::not_connected, "machine: not connected to {0}: {1} ({2}; since {3}; tried again a second after each failed attempt)",
     "机器：未连接到 {0}：{1}（{2}；自 {3} 起；每次尝试失败一秒后重试）"},
    {Words::last_event, "last event from the machine: {0}", "机器的最后一个事件：{0}"},
    {Words::last_failed_call, "last failed call: {0} at {1}: {2} ({3})", "最后一次失败的调用：{0}，{1}：{2}（{3}）"},
    {Words::version, "version: {0}", "版本：{0}"},
    {Words::add_on_silent, "the add-on does not answer: is it still running?", "本插件没有回答：它是否仍在运行？"},
    {Words::call_failed_at, "The call to the machine at {0} failed: {1} ({2}).", "对位于 {0} 的机器的调用失败：{1}（{2}）。"},
    {Words::call_failed, "The call to the machine failed: {0} ({1}).", "对机器的调用失败：{0}（{1}）。"},
    {Words::too_many_answers, "This add-on holds too many of the machine's answers at once; try again.",
     "本插件同时保存的机器回答过多，请稍后重试。"},
    {Words::not_saved, "Not saved.", "未保存。"},
    {Words::stored_unreadable, "(the stored address can't be read)", "（无法读取保存的地址）"},
    {Words::only_on_this_pc, "The machine's address can be changed only on the PC that runs the add-on.",
     "机器地址只能在运行本插件的电脑上更改。"},
    {Words::add_on_ending, "the add-on is ending", "本插件正在退出"},
    {Words::log_only_on_this_pc, "The log file can be read only on the PC that runs the add-on.",
     "日志文件只能在运行本插件的电脑上查看。"},
    {Words::form_further_equals, "{0}: a value may not hold a further \"=\"", "{0}：值中不能再有“=”"},
    {Words::form_unexpected_field, "unexpected field {0}", "意外的字段 {0}"},
    {Words::form_missing_field, "missing field {0}", "缺少字段 {0}"},
    {Words::form_host_not_utf8, "bot_host: the text does not decode to UTF-8", "bot_host：文本无法解码为 UTF-8"},
    {Words::form_host_needed, "bot_host: a host name or address is needed", "bot_host：需要主机名或地址"},
    {Words::form_host_too_long, "bot_host: a host name or address has at most {0} characters, not {1}",
     "bot_host：主机名或地址最多 {0} 个字符，而不是 {1} 个"},
    {Words::form_not_a_host, "bot_host: {0} is not a host name or address", "bot_host：{0} 不是主机名或地址"},
    {Words::form_ipv6_brackets, "bot_host: {0} is an IPv6 address: write it in brackets, as [{0}]",
     "bot_host：{0} 是 IPv6 地址：请写在方括号中，如 [{0}]"},
    {Words::form_port_in_host, "bot_host: {0} holds a port: put the port in bot_port",
     "bot_host：{0} 含有端口：请把端口写在 bot_port 中"},
    {Words::form_port_needed, "bot_port: a port number (1\u201365535) is needed", "bot_port：需要端口号（1\u201365535）"},
    {Words::form_not_a_port, "bot_port: {0} is not a port number (1\u201365535)", "bot_port：{0} 不是端口号（1\u201365535）"},
    {Words::form_port_zero, "bot_port: 0 is not a port a machine listens on", "bot_port：0 不是机器监听的端口"},
    {Words::form_own_address, "bot_host: {0} is this add-on's own address, not the machine's",
     "bot_host：{0} 是本插件自己的地址，不是机器的地址"},
    {Words::tip_connected, "connected to {0}", "已连接到 {0}"},
    {Words::tip_connecting, "connecting to {0}", "正在连接 {0}"},
    {Words::tip_not_connected, "not connected to {0}: {1}", "未连接到 {0}：{1}"},
    {Words::tip_connected_bare, "connected", "已连接"},
    {Words::tip_connecting_bare, "connecting", "正在连接"},
    {Words::tip_not_connected_bare, "not connected: {0}", "未连接：{0}"},
    {Words::box_settings_database, "the settings database {0} can't be used: {1}", "设置数据库 {0} 无法使用：{1}"},
    {Words::saved_address, "Saved: the machine's address is now {0}.", "已保存：机器地址现在是 {0}。"},
    {Words::log_file_link, "the log file (for support)", "日志文件（供技术支持）"},
    {Words::settings_file_unreadable, "settings: the stored address can't be read since {0} ({1}); the address read last is in use",
     "设置：自 {0} 起无法读取保存的地址（{1}）；正在使用最后读取的地址"},
    {Words::menu_settings, "Settings", "设置"},
    {Words::menu_log_folder, "Open log folder", "打开日志文件夹"},
    {Words::menu_exit, "Exit", "退出"},
};
// count_ gives the number of rows and has none itself, so words() answers it with an empty text.
static_assert(keyed_rows::in_order<table, Words::count_>());

template <class Key>
constexpr std::string_view pick(const Worded<Key>& pair, Language language) noexcept {
    return language == Language::zh ? pair.zh : pair.en;
}

}  // namespace

std::string_view kind_words(FailureKind kind, Language language) noexcept {
    const auto at = static_cast<std::size_t>(kind);
    // A number past the table, as from a cast, gets the words of row 0, "something went wrong";
    // without the test the read would run past the array.
    return pick(kinds[at < std::size(kinds) ? at : 0], language);
}

std::string_view words(Words what, Language language) noexcept {
    const auto at = static_cast<std::size_t>(what);
    // No row here would suit as a general answer, so a number past the table gives an empty view,
    // and say() then returns an empty string.
    return at < std::size(table) ? pick(table[at], language) : std::string_view();
}

// Scans byte by byte, which suits the Chinese too: in UTF-8 no byte of a longer character equals a
// brace or a digit. The scan runs over the table's text and not over what was put in, so a slot
// that itself holds {1} is copied as it stands.
std::string say(Words what, Language language, std::initializer_list<std::string_view> slots) {
    const std::string_view text = words(what, language);
    std::string out;
    out.reserve(text.size() + 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // "{N}" with one digit; anything else stays as it is.
        if (text[i] == '{' && i + 2 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9' && text[i + 2] == '}') {
            const auto slot = static_cast<std::size_t>(text[i + 1] - '0');
            // A number with no slot given stays visible: Words::version without slots reads
            // "version: {0}".
            if (slot < slots.size()) {
                out += *(slots.begin() + slot);
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// The first two letters decide, in either case: zh, ZH-cn and zh-Hans give Chinese; en, an empty
// tag or a single letter give English. The size is tested first, as a view's [] does not check its
// index.
Language language_named(std::string_view tag) noexcept {
    return tag.size() >= 2 && (tag[0] == 'z' || tag[0] == 'Z') && (tag[1] == 'h' || tag[1] == 'H') ? Language::zh
                                                                                                     : Language::en;
}
