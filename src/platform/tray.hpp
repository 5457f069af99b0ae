#pragma once
// The notification-area icon with its popup menu. Actions run on the thread
// that calls dispatch(), one at a time, in the order the operator chose them.
#include "common/error.hpp"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace platform {

// Called first thing in main, before any thread exists: on POSIX it reserves
// the signals that stand in for the tray window's events.
void prepare_process();

// What a menu item does, for the ways of choosing it that don't read its
// label (the POSIX stand-in's signals): a label may be in any language.
enum class ItemRole { other, home, restart, exit };

class Tray {
public:
    using Action = std::function<Result<void>()>;

    // Starts the icon and its (empty) menu.
    static Result<std::unique_ptr<Tray>> create();
    // Releases the icon (it leaves the notification area) and the window.
    // When the desktop session ends, Windows ends the process as soon as the
    // tray lets it: so the tray waits (a few seconds at most) for this, which
    // comes once the program's end is done and its last lines are written.
    virtual ~Tray() = default;

    // Loads the icon picture (64x64) from a file and shows it.
    virtual Result<void> set_icon(const std::filesystem::path& icon_file) = 0;
    // Takes a second picture (64x64) from an icon file's bytes, for the
    // times the program is not connected; set_state_picture() chooses it.
    virtual Result<void> set_away_icon(std::span<const unsigned char> icon_file) = 0;
    // Shows set_icon's picture when `connected`, else set_away_icon's (or
    // set_icon's when there is none). Safe from any thread, and it does not
    // wait for the window's thread.
    virtual void set_state_picture(bool connected) = 0;
    // Adds an item at the next position.
    virtual Result<void> add_item(const std::string& text, Action action, ItemRole role) = 0;
    // Adds a separator line at the next position (positions count it).
    virtual Result<void> add_separator() = 0;
    // Adds, at the next position, the one line that tells the program's state:
    // greyed, nothing to choose.
    virtual Result<void> add_state_line(const std::string& text) = 0;
    // Changes that line's text. Safe from any thread, and it does not wait for
    // the window's thread.
    virtual void set_state_line(const std::string& text) = 0;
    // The item at `position` is drawn in bold as the one the icon stands for.
    virtual Result<void> set_default_item(std::size_t position) = 0;
    // Sets the icon's tooltip (UTF-8; lines apart by "\n"). Safe from any
    // thread, and it does not wait for the window's thread.
    virtual void set_tooltip(const std::string& text) = 0;
    // Runs selected actions until the tray's window is destroyed or the
    // desktop session ends; an error when an action fails.
    virtual Result<void> dispatch() = 0;
    // Whether dispatch() returned because the desktop session ends: the
    // program's end then has only what is left of the few seconds the system
    // holds the session for it.
    virtual bool session_ending() const = 0;
    // Ends dispatch() as the window's destruction does, once the action under
    // way (if any) has returned. Safe from any thread, an action's included.
    virtual void close() = 0;
    // Takes the icon out of the notification area at the start of the end;
    // the rest of the release waits for the destructor.
    virtual void remove_icon() = 0;
};

// Asks the desktop to open an address in the default browser; the error text
// is the system's.
Result<void> open_url(const std::string& url);

// Asks the desktop to show a folder in its file manager (Explorer); the error
// text is the system's.
Result<void> open_folder(const std::filesystem::path& folder);

}  // namespace platform
