#include "platform/tray.hpp"

#include "platform/win32/text.hpp"

#include "common/log.hpp"
#include "common/text.hpp"

#include "installer_names.hpp"

#include <windows.h>
#include <shellapi.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {
namespace {

constexpr UINT tray_callback = WM_USER + 1;
// A left click opens the menu once the double-click time has passed without a
// second click: a double click runs the default item, as Windows' own do.
constexpr UINT_PTR menu_after_click = 1;
constexpr UINT shown_changed = WM_USER + 2;  // the tooltip, the picture or the state line
constexpr UINT icon_id = 1;
constexpr int icon_size = 64;
// How long the window holds a session's end for the program's own: Windows
// gives a program about five seconds after WM_ENDSESSION before it ends it.
constexpr auto session_end_limit = std::chrono::seconds(4);

struct IconCloser {
    void operator()(HICON icon) const noexcept { ::DestroyIcon(icon); }
};
struct MenuCloser {
    void operator()(HMENU menu) const noexcept { ::DestroyMenu(menu); }
};
using IconHandle = std::unique_ptr<std::remove_pointer_t<HICON>, IconCloser>;
using MenuHandle = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuCloser>;

std::string last_error_text() {
    return std::system_category().message(static_cast<int>(::GetLastError()));
}

// The image of `icon_size` pixels (else the largest) among an icon file's, as
// CreateIconFromResourceEx takes it; none when the bytes are not such a file.
std::optional<std::span<const unsigned char>> icon_image(std::span<const unsigned char> file) {
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8); };
    auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
    if (file.size() < 6 || u16(0) != 0 || u16(2) != 1) return std::nullopt;
    const std::size_t count = u16(4);
    if (file.size() < 6 + 16 * count) return std::nullopt;
    std::optional<std::span<const unsigned char>> best;
    std::uint32_t best_rank = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t at = 6 + 16 * i;
        const std::uint32_t width = file[at] ? file[at] : 256;
        const std::uint32_t bytes = u32(at + 8), offset = u32(at + 12);
        const std::uint32_t rank = width == static_cast<std::uint32_t>(icon_size) ? 1024 : width;  // the wanted size wins
        if (offset > file.size() || bytes > file.size() - offset || rank <= best_rank) continue;
        best = file.subspan(offset, bytes);
        best_rank = rank;
    }
    return best;
}

// The hidden window and its message loop live on a thread of their own; the
// chosen menu positions travel to the thread that dispatches.
class Win32Tray final : public Tray {
public:
    ~Win32Tray() override {
        remove_icon();
        {
            // A session's end waiting in the window procedure may go on now.
            std::lock_guard lock(mutex_);
            released_ = true;
            changed_.notify_all();
        }
        if (window_ && ::IsWindow(window_)) ::PostMessageW(window_, WM_CLOSE, 0, 0);
        if (thread_.joinable()) thread_.join();
    }

    Result<void> start() {
        std::promise<Result<void>> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, &ready] { window_thread(ready); });
        return started.get();
    }

    Result<void> set_icon(const std::filesystem::path& icon_file) override {
        IconHandle loaded(static_cast<HICON>(
            ::LoadImageW(nullptr, icon_file.c_str(), IMAGE_ICON, icon_size, icon_size, LR_LOADFROMFILE)));
        if (!loaded) return fail("LoadImageW: " + last_error_text());
        IconHandle picture;  // what the state shows, which may be the other one
        {
            std::lock_guard lock(mutex_);
            icon_ = std::move(loaded);
            picture.reset(::CopyIcon(shown_icon()));
        }
        NOTIFYICONDATAW data = notify_data();
        data.uFlags = NIF_ICON;
        data.hIcon = picture.get();
        if (!::Shell_NotifyIconW(NIM_MODIFY, &data)) return fail("Shell_NotifyIconW(NIM_MODIFY) failed");
        return {};
    }

    Result<void> set_away_icon(std::span<const unsigned char> icon_file) override {
        const auto image = icon_image(icon_file);
        if (!image) return fail("not an icon file");
        IconHandle made(::CreateIconFromResourceEx(const_cast<PBYTE>(image->data()), static_cast<DWORD>(image->size()),
                                                   TRUE, 0x00030000, icon_size, icon_size, LR_DEFAULTCOLOR));
        if (!made) return fail("CreateIconFromResourceEx: " + last_error_text());
        std::unique_lock lock(mutex_);
        away_icon_ = std::move(made);
        post_change(std::move(lock));
        return {};
    }

    void set_state_picture(bool connected) override {
        std::unique_lock lock(mutex_);
        if (connected_ == connected) return;
        connected_ = connected;
        post_change(std::move(lock));
    }

    // The operator chooses by the label; the role is for other ways of choosing.
    Result<void> add_item(const std::string& text, Action action, ItemRole) override {
        std::wstring wide = win32::widen(text);
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_STRING | MIIM_ID;
        item.dwTypeData = wide.data();
        return insert(item, std::move(action));
    }

    Result<void> add_separator() override {
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_FTYPE | MIIM_ID;
        item.fType = MFT_SEPARATOR;
        return insert(item, nullptr);
    }

    Result<void> add_state_line(const std::string& text) override {
        std::wstring wide = win32::widen(text);
        MENUITEMINFOW item{};
        item.cbSize = sizeof item;
        item.fMask = MIIM_STRING | MIIM_ID | MIIM_STATE;
        item.fState = MFS_DISABLED;  // greyed: it tells, it does nothing
        item.dwTypeData = wide.data();
        const auto position = static_cast<UINT>(actions_.size());
        if (auto added = insert(item, nullptr); !added) return added;
        std::lock_guard lock(mutex_);
        state_position_ = position;
        state_line_ = std::move(wide);
        return {};
    }

    void set_state_line(const std::string& text) override {
        std::wstring wide = win32::widen(text);
        std::unique_lock lock(mutex_);
        if (wide == state_line_) return;
        state_line_ = std::move(wide);
        post_change(std::move(lock));
    }

    Result<void> set_default_item(std::size_t position) override {
        if (!::SetMenuDefaultItem(menu_.get(), static_cast<UINT>(position), TRUE))
            return fail("SetMenuDefaultItem: " + last_error_text());
        std::lock_guard lock(mutex_);
        default_item_ = position;
        return {};
    }

    void set_tooltip(const std::string& text) override {
        std::wstring wide = win32::widen(text);
        constexpr std::size_t room = std::extent_v<decltype(NOTIFYICONDATAW::szTip)> - 1;
        wide.resize(utf16_cut(std::wstring_view(wide), room));
        std::unique_lock lock(mutex_);
        if (wide == tooltip_) return;
        tooltip_ = std::move(wide);
        post_change(std::move(lock));
    }

    bool session_ending() const override {
        std::lock_guard lock(mutex_);
        return session_ending_;
    }

    Result<void> dispatch() override {
        for (;;) {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return destroyed_ || session_ending_ || !chosen_.empty(); });
            // At a session's end the time is short: what the operator chose
            // and was not begun yet is left.
            if (session_ending_ || chosen_.empty()) return {};
            std::size_t position = chosen_.front();
            chosen_.pop_front();
            lock.unlock();
            if (position < actions_.size() && actions_[position])
                if (auto done = actions_[position](); !done) return done;
        }
    }

    void close() override { ::PostMessageW(window_, WM_CLOSE, 0, 0); }

    void remove_icon() override {
        {
            std::lock_guard lock(mutex_);
            if (icon_removed_) return;
            icon_removed_ = true;  // and not added again if Explorer restarts now
        }
        NOTIFYICONDATAW data = notify_data();
        ::Shell_NotifyIconW(NIM_DELETE, &data);
    }

private:
    // The window's thread applies what changed: SetWindowTextW from here
    // would wait for that thread, which may be busy with the menu, and the
    // link's thread that calls the setters must not wait on the operator.
    // Takes the lock on mutex_ and gives it up.
    void post_change(std::unique_lock<std::mutex> lock) {
        if (change_posted_) return;  // the message on its way reads the latest
        change_posted_ = true;
        lock.unlock();
        if (!::PostMessageW(window_, shown_changed, 0, 0)) {
            std::lock_guard again(mutex_);
            change_posted_ = false;  // the next change tries again
        }
    }

    // The picture for the state, with mutex_ held.
    HICON shown_icon() const { return connected_ || !away_icon_ ? icon_.get() : away_icon_.get(); }

    // At the next position, with its action (none for a separator).
    Result<void> insert(MENUITEMINFOW& item, Action action) {
        item.wID = static_cast<UINT>(actions_.size() + 1);
        if (!::InsertMenuItemW(menu_.get(), static_cast<UINT>(actions_.size()), TRUE, &item))
            return fail("InsertMenuItemW: " + last_error_text());
        actions_.push_back(std::move(action));
        return {};
    }

    // On the window's thread, in WM_ENDSESSION: Windows ends the process once
    // this returns, so it lets dispatch() return and waits until the program
    // has ended in order (the destructor), or until the time is nearly up. The
    // program's end never waits for this thread before the destructor, so the
    // two can't hold each other.
    void end_with_session() {
        log_line("The session ends.");
        std::unique_lock lock(mutex_);
        session_ending_ = true;
        changed_.notify_all();
        changed_.wait_for(lock, session_end_limit, [&] { return released_; });
    }

    NOTIFYICONDATAW notify_data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window_;
        data.uID = icon_id;
        return data;
    }

    // With the latest tooltip and the state's picture, so that an icon added
    // again after Explorer restarted keeps them.
    bool add_icon() {
        NOTIFYICONDATAW data = notify_data();
        data.uFlags = NIF_MESSAGE | NIF_TIP | NIF_SHOWTIP;
        data.uCallbackMessage = tray_callback;
        std::lock_guard lock(mutex_);
        if (HICON icon = shown_icon()) {
            data.uFlags |= NIF_ICON;
            data.hIcon = icon;
        }
        tooltip_.copy(data.szTip, tooltip_.size());  // set_tooltip cut it to fit; data is zeroed
        return ::Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    }

    // On the window's thread: the latest tooltip, picture and state line.
    // The window's title repeats the tooltip: another program can't read a
    // notification icon's tooltip, but it can read a window's title
    // (GetWindowTextW), which is how the tests check it.
    void show_changes() {
        NOTIFYICONDATAW data = notify_data();
        data.uFlags = NIF_TIP | NIF_SHOWTIP;
        std::wstring tooltip;
        std::wstring state_line;
        std::optional<UINT> state_position;
        IconHandle picture;  // a copy: the setters may replace theirs meanwhile
        bool shown = false;
        {
            std::lock_guard lock(mutex_);
            change_posted_ = false;
            shown = !icon_removed_;  // and not added again by a change
            tooltip = tooltip_;
            state_line = state_line_;
            state_position = state_position_;
            if (HICON icon = shown_icon()) picture.reset(::CopyIcon(icon));
        }
        if (picture) {
            data.uFlags |= NIF_ICON;
            data.hIcon = picture.get();
        }
        tooltip.copy(data.szTip, tooltip.size());  // set_tooltip cut it to fit; data is zeroed
        if (state_position) {
            MENUITEMINFOW item{};
            item.cbSize = sizeof item;
            item.fMask = MIIM_STRING;
            item.dwTypeData = state_line.data();
            ::SetMenuItemInfoW(menu_.get(), *state_position, TRUE, &item);
        }
        if (shown) ::Shell_NotifyIconW(NIM_MODIFY, &data);
        // Last, so that a title that tells a state finds the rest showing it too.
        ::SetWindowTextW(window_, tooltip.c_str());
    }

    void window_thread(std::promise<Result<void>>& ready) {
        HINSTANCE instance = ::GetModuleHandleW(nullptr);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = &Win32Tray::procedure;
        wc.hInstance = instance;
        wc.lpszClassName = PELORIN_TRAY_CLASS;  // the installer finds a running copy by it
        ::RegisterClassExW(&wc);
        window_ = ::CreateWindowExW(0, wc.lpszClassName, tooltip_.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 0, 0, nullptr,
                                    nullptr, instance, this);
        taskbar_created_ = ::RegisterWindowMessageW(L"TaskbarCreated");
        if (!window_) return ready.set_value(fail("CreateWindowExW: " + last_error_text()));
        menu_.reset(::CreatePopupMenu());
        MENUINFO info{};
        info.cbSize = sizeof info;
        info.fMask = MIM_STYLE;
        info.dwStyle = MNS_NOTIFYBYPOS;
        if (!menu_ || !::SetMenuInfo(menu_.get(), &info) || !add_icon()) {
            ::DestroyWindow(window_);
            return ready.set_value(fail("the notification icon could not be added"));
        }
        ready.set_value({});
        MSG msg;
        while (::GetMessageW(&msg, nullptr, 0, 0) > 0) {
            ::TranslateMessage(&msg);
            ::DispatchMessageW(&msg);
        }
        menu_.reset();
        std::lock_guard lock(mutex_);
        destroyed_ = true;
        changed_.notify_all();
    }

    void show_menu(HWND hwnd) {
        POINT at{};
        ::GetCursorPos(&at);
        ::SetForegroundWindow(hwnd);
        ::TrackPopupMenu(menu_.get(), 0, at.x, at.y, 0, hwnd, nullptr);
        ::PostMessageW(hwnd, WM_NULL, 0, 0);  // lets the menu close when the operator clicks elsewhere
    }

    // As if the default item were chosen from the menu.
    void choose_default() {
        std::lock_guard lock(mutex_);
        if (!default_item_) return;
        chosen_.push_back(*default_item_);
        changed_.notify_all();
    }

    static LRESULT CALLBACK procedure(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
        if (message == WM_NCCREATE) {
            auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
            ::SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        auto* self = reinterpret_cast<Win32Tray*>(::GetWindowLongPtrW(hwnd, GWLP_USERDATA));
        if (!self) return ::DefWindowProcW(hwnd, message, wparam, lparam);
        if (message == tray_callback) {
            switch (LOWORD(lparam)) {
                case WM_LBUTTONUP:
                    // The release that ends a double click opens nothing.
                    if (std::exchange(self->after_double_click_, false)) break;
                    ::SetTimer(hwnd, menu_after_click, ::GetDoubleClickTime(), nullptr);
                    break;
                case WM_LBUTTONDBLCLK:
                    ::KillTimer(hwnd, menu_after_click);
                    self->after_double_click_ = true;
                    self->choose_default();
                    break;
                case WM_RBUTTONUP:
                    ::KillTimer(hwnd, menu_after_click);
                    self->show_menu(hwnd);
                    break;
                default: break;
            }
            return 0;
        }
        if (message == WM_TIMER && wparam == menu_after_click) {
            ::KillTimer(hwnd, menu_after_click);
            self->show_menu(hwnd);
            return 0;
        }
        if (message == shown_changed) {
            self->show_changes();
            return 0;
        }
        if (message == WM_MENUCOMMAND) {
            std::lock_guard lock(self->mutex_);
            self->chosen_.push_back(static_cast<std::size_t>(wparam));
            self->changed_.notify_all();
            return 0;
        }
        if (message == WM_QUERYENDSESSION) return TRUE;  // nothing to ask the operator
        if (message == WM_ENDSESSION) {
            if (wparam) self->end_with_session();
            return 0;
        }
        if (message == WM_DESTROY) {
            ::PostQuitMessage(0);
            return 0;
        }
        if (self->taskbar_created_ && message == self->taskbar_created_) {
            bool removed;
            {
                std::lock_guard lock(self->mutex_);
                removed = self->icon_removed_;
            }
            if (!removed) self->add_icon();  // Explorer restarted and lost our icon
            return 0;
        }
        return ::DefWindowProcW(hwnd, message, wparam, lparam);
    }

    HWND window_ = nullptr;
    MenuHandle menu_;
    IconHandle icon_;
    IconHandle away_icon_;  // shown while not connected, when there is one
    UINT taskbar_created_ = 0;
    std::vector<Action> actions_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::size_t> chosen_;
    std::optional<std::size_t> default_item_;  // its position, once set
    bool after_double_click_ = false;          // the window's thread only
    bool destroyed_ = false;
    bool session_ending_ = false;  // WM_ENDSESSION came: dispatch() returns
    bool released_ = false;        // the destructor runs: the program's end is done
    bool icon_removed_ = false;
    std::wstring tooltip_ = L"pelorin";  // until the link's state is known
    bool connected_ = false;              // which picture: not connected until told
    std::wstring state_line_;
    std::optional<UINT> state_position_;  // of the state line in the menu, once added
    bool change_posted_ = false;          // a shown_changed message is on its way
};

}  // namespace

void prepare_process() {}

Result<std::unique_ptr<Tray>> Tray::create() {
    auto tray = std::make_unique<Win32Tray>();
    if (auto started = tray->start(); !started) return fail(started.error());
    return std::unique_ptr<Tray>(std::move(tray));
}

Result<void> open_url(const std::string& url) {
    std::wstring wide = win32::widen(url);
    auto result = reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", wide.c_str(), nullptr, nullptr, SW_SHOW));
    if (result <= 32) return fail(last_error_text());
    return {};
}

Result<void> open_folder(const std::filesystem::path& folder) {
    auto result =
        reinterpret_cast<INT_PTR>(::ShellExecuteW(nullptr, L"open", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    if (result <= 32) return fail(last_error_text());
    return {};
}

}  // namespace platform
