// The tray's menu as the program fills it: what stands where, which item is
// the default, what each item opens, and that "Exit" ends the tray's dispatch.
#include "shell/shell.hpp"
#include "support/fake_tray.hpp"
#include "support/store_and_link.hpp"
#include "support/temp_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Remembers the menu by position; a separator is "-", the state line
// "state: " and its text. With `fail_at`, the operation that would fill that
// position (or set the default, at the end) fails.
class MenuTray final : public NullTray {
public:
    explicit MenuTray(std::optional<std::size_t> fail_at = std::nullopt) : fail_at_(fail_at) {}

    Result<void> add_item(const std::string& text, Action action, platform::ItemRole role) override {
        roles[text] = role;
        return add(text, std::move(action));
    }
    Result<void> add_separator() override { return add("-", nullptr); }
    Result<void> add_state_line(const std::string& text) override { return add("state: " + text, nullptr); }
    Result<void> set_default_item(std::size_t position) override {
        if (fail_at_ == texts.size()) return fail("refused");
        default_item = position;
        return {};
    }
    void close() override { ++closes; }

    // The action of the item of that text.
    Action& action_of(const std::string& text) {
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (texts[i] == text) return actions.at(i);
        throw std::out_of_range("no item " + text);
    }

    std::vector<std::string> texts;
    std::vector<Action> actions;
    std::map<std::string, platform::ItemRole> roles;
    std::optional<std::size_t> default_item;
    int closes = 0;

private:
    Result<void> add(const std::string& text, Action action) {
        if (fail_at_ == texts.size()) return fail("refused");
        texts.push_back(text);
        actions.push_back(std::move(action));
        return {};
    }
    std::optional<std::size_t> fail_at_;
};

const std::string dashboard = "http://localhost:8082/";

TEST(TrayMenu, StateFirstThenHomeRestartSettingsLogFolderAndExitLastWithHomeTheDefault) {
    struct Case {
        Language language;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {Language::en,
         {"state: connecting", "-", "Home", "Restart", "Settings", "Open log folder", "-", "Exit"}},
        // "Home" and "Restart" keep their names in every language; the items of our own are translated.
        {Language::zh, {"state: 正在连接", "-", "Home", "Restart", "设置", "打开日志文件夹", "-", "退出"}},
    };
    StoreAndLink made;
    for (const auto& c : cases) {
        MenuTray tray;
        ASSERT_TRUE(fill_menu(tray, made.link, dashboard, made.folder.path(), c.language));
        EXPECT_EQ(tray.texts, c.texts);
        ASSERT_TRUE(tray.default_item);
        EXPECT_EQ(tray.texts.at(*tray.default_item), "Home");
        // Only the items can be chosen: the state line and the separators have no action.
        for (std::size_t i = 0; i < tray.texts.size(); ++i)
            EXPECT_EQ(static_cast<bool>(tray.actions[i]), tray.texts[i] != "-" && tray.texts[i].rfind("state: ", 0) != 0)
                << tray.texts[i];

        // Each item is known by what it does, not by its label, which may be translated.
        using platform::ItemRole;
        const std::map<std::string, ItemRole> roles = {{"Home", ItemRole::home},
                                                       {"Restart", ItemRole::restart},
                                                       {c.texts.back(), ItemRole::exit},
                                                       {c.texts[4], ItemRole::other},
                                                       {c.texts[5], ItemRole::other}};
        EXPECT_EQ(tray.roles, roles);

        // "Exit" ends the dispatch as a closed window does, and nothing else.
        const std::string exit = c.texts.back();
        ASSERT_TRUE(tray.action_of(exit));
        EXPECT_TRUE(tray.action_of(exit)());
        EXPECT_EQ(tray.closes, 1);
    }
}

TEST(TrayMenu, AnyStepThatFailsFailsTheSetUp) {
    StoreAndLink made;
    for (std::size_t step = 0; step <= 8; ++step) {  // eight lines, then the default
        MenuTray tray(step);
        auto filled = fill_menu(tray, made.link, dashboard, made.folder.path(), Language::en);
        ASSERT_FALSE(filled) << "step " << step;
        EXPECT_EQ(filled.error().text, "refused");
        EXPECT_EQ(tray.texts.size(), step) << "went on after step " << step;
    }
}

// PATH with a stand-in for xdg-open first, which writes down what it is given,
// for as long as this lives.
class FakeOpener {
public:
    FakeOpener() {
        const auto bin = folder_.path() / "bin";
        std::filesystem::create_directories(bin);
        std::ofstream(bin / "xdg-open") << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << opened_file().string() << "'\n";
        std::filesystem::permissions(bin / "xdg-open", std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        if (path) old_path_ = path;
        ::setenv("PATH", (bin.string() + ":" + old_path_.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    ~FakeOpener() {
        if (old_path_) ::setenv("PATH", old_path_->c_str(), 1);
        else ::unsetenv("PATH");
    }
    // Each argument it was started with, one a line; the stand-in has ended
    // when open_url returns, since it is waited for.
    std::string opened() const {
        std::ifstream in(opened_file());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

private:
    std::filesystem::path opened_file() const { return folder_.path() / "opened"; }
    TempFolder folder_;
    std::optional<std::string> old_path_;
};

TEST(TrayMenu, EachItemOpensItsPlace) {
    StoreAndLink made;
    const auto log_folder = made.folder.path() / "pelorin";
    struct Case {
        std::string item, opened;
    };
    const Case cases[] = {
        {"Home", "http://localhost:8082/\n"},
        {"Settings", "http://localhost:8082/settings\n"},
        {"Open log folder", log_folder.string() + "\n"},
    };
    for (const auto& c : cases) {
        FakeOpener opener;
        MenuTray tray;
        ASSERT_TRUE(fill_menu(tray, made.link, dashboard, log_folder, Language::en));
        ASSERT_TRUE(tray.action_of(c.item)) << c.item;
        EXPECT_TRUE(tray.action_of(c.item)()) << c.item;
        EXPECT_EQ(opener.opened(), c.opened) << c.item;
        EXPECT_EQ(tray.closes, 0) << c.item;
    }
}

}  // namespace
