// The tray's menu as the program fills it: what stands where, which item is
// the default, and that "Exit" ends the tray's dispatch.
#include "shell/shell.hpp"
#include "support/fake_tray.hpp"
#include "support/store_and_link.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Remembers the menu by position; a separator is "-". With `fail_at`, the
// operation that would fill that position (or set the default, at the end)
// fails.
class MenuTray final : public NullTray {
public:
    explicit MenuTray(std::optional<std::size_t> fail_at = std::nullopt) : fail_at_(fail_at) {}

    Result<void> add_item(const std::string& text, Action action) override { return add(text, std::move(action)); }
    Result<void> add_separator() override { return add("-", nullptr); }
    Result<void> set_default_item(std::size_t position) override {
        if (fail_at_ == texts.size()) return fail("refused");
        default_item = position;
        return {};
    }
    void close() override { ++closes; }

    std::vector<std::string> texts;
    std::vector<Action> actions;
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

TEST(TrayMenu, HomeAndRestartFirstThenExitApartWithHomeTheDefault) {
    StoreAndLink made;
    MenuTray tray;
    ASSERT_TRUE(fill_menu(tray, made.link, "http://localhost:8082/"));
    EXPECT_EQ(tray.texts, (std::vector<std::string>{"Home", "Restart", "-", "Exit"}));
    ASSERT_TRUE(tray.default_item);
    EXPECT_EQ(tray.texts.at(*tray.default_item), "Home");

    // "Exit" ends the dispatch as a closed window does, and nothing else.
    ASSERT_EQ(tray.texts.size(), 4u);
    ASSERT_TRUE(tray.actions[3]);
    EXPECT_TRUE(tray.actions[3]());
    EXPECT_EQ(tray.closes, 1);
}

TEST(TrayMenu, AnyStepThatFailsFailsTheSetUp) {
    StoreAndLink made;
    for (std::size_t step = 0; step <= 4; ++step) {  // four items, then the default
        MenuTray tray(step);
        auto filled = fill_menu(tray, made.link, "http://localhost:8082/");
        ASSERT_FALSE(filled) << "step " << step;
        EXPECT_EQ(filled.error().text, "refused");
        EXPECT_EQ(tray.texts.size(), step) << "went on after step " << step;
    }
}

}  // namespace
