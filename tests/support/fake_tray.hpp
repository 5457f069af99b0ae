#pragma once
// Trays without a window, for tests of what the program puts in them.
#include "platform/tray.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Every operation succeeds and does nothing; a test overrides what it looks at.
class NullTray : public platform::Tray {
public:
    Result<void> set_icon(const std::filesystem::path&) override { return {}; }
    Result<void> set_away_icon(std::span<const unsigned char>) override { return {}; }
    void set_state_picture(bool) override {}
    Result<void> add_item(const std::string&, Action, platform::ItemRole) override { return {}; }
    Result<void> add_separator() override { return {}; }
    Result<void> add_state_line(const std::string&) override { return {}; }
    void set_state_line(const std::string&) override {}
    Result<void> set_default_item(std::size_t) override { return {}; }
    void set_tooltip(const std::string&) override {}
    Result<void> dispatch() override { return {}; }
    bool session_ending() const override { return false; }
    void close() override {}
    void remove_icon() override {}
};

// Remembers, in order, what it was told to show of the state: tooltips, state
// lines and pictures (true: the connected one). Safe from any thread, as the
// tray's setters are.
class ShownTray final : public NullTray {
public:
    void set_tooltip(const std::string& text) override {
        std::lock_guard lock(mutex_);
        tooltips_.push_back(text);
    }
    void set_state_line(const std::string& text) override {
        std::lock_guard lock(mutex_);
        state_lines_.push_back(text);
    }
    void set_state_picture(bool connected) override {
        std::lock_guard lock(mutex_);
        pictures_.push_back(connected);
    }

    std::vector<std::string> tooltips() const {
        std::lock_guard lock(mutex_);
        return tooltips_;
    }
    std::vector<std::string> state_lines() const {
        std::lock_guard lock(mutex_);
        return state_lines_;
    }
    std::vector<bool> pictures() const {
        std::lock_guard lock(mutex_);
        return pictures_;
    }
    // The latest of each, as the desktop shows it; none before the first.
    struct Shown {
        std::optional<std::string> tooltip, state_line;
        std::optional<bool> connected_picture;
    };
    Shown latest() const {
        std::lock_guard lock(mutex_);
        Shown shown;
        if (!tooltips_.empty()) shown.tooltip = tooltips_.back();
        if (!state_lines_.empty()) shown.state_line = state_lines_.back();
        if (!pictures_.empty()) shown.connected_picture = pictures_.back();
        return shown;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> tooltips_, state_lines_;
    std::vector<bool> pictures_;
};
