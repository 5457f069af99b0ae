#pragma once
// A tray without a window, for tests of what the program puts in it: every
// operation succeeds and does nothing; a test overrides what it looks at.
#include "platform/tray.hpp"

class NullTray : public platform::Tray {
public:
    Result<void> set_icon(const std::filesystem::path&) override { return {}; }
    Result<void> add_item(const std::string&, Action) override { return {}; }
    Result<void> add_separator() override { return {}; }
    Result<void> set_default_item(std::size_t) override { return {}; }
    void set_tooltip(const std::string&) override {}
    Result<void> dispatch() override { return {}; }
    bool session_ending() const override { return false; }
    void close() override {}
    void remove_icon() override {}
};
