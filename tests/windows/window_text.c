/* Prints, as UTF-8 lines, the texts of every control inside the top-level
 * window titled argv[1] (an installer's or uninstaller's wizard page), so the
 * Wine tests can read what a page says. Ends with 1 when no such window exists.
 * With "/close" before the title, asks the visible window of exactly that
 * title to close instead (a folder window the program had opened).
 * A test helper only: the installer does not carry it. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

static BOOL CALLBACK print_text(HWND control, LPARAM unused) {
    (void)unused;
    WCHAR text[2048];
    DWORD_PTR length = 0;
    /* WM_GETTEXT is carried across processes, as GetWindowText is not for controls. */
    if (!SendMessageTimeoutW(control, WM_GETTEXT, sizeof text / sizeof text[0], (LPARAM)text, SMTO_ABORTIFHUNG, 2000,
                             &length) ||
        length == 0)
        return TRUE;
    char line[sizeof text / sizeof text[0] * 3 + 1];
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, (int)length, line, (int)sizeof line - 1, NULL, NULL);
    line[bytes] = '\n';
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, (DWORD)bytes + 1, &written, NULL);
    return TRUE;
}

static const wchar_t *wanted;
static BOOL whole_title; /* the title must be `wanted`, not merely start with it */
static HWND found;

static BOOL CALLBACK match_title(HWND window, LPARAM unused) {
    (void)unused;
    WCHAR title[512];
    int length = GetWindowTextW(window, title, (int)(sizeof title / sizeof title[0]));
    BOOL matches = whole_title ? wcscmp(title, wanted) == 0 : wcsncmp(title, wanted, wcslen(wanted)) == 0;
    if (length > 0 && matches && IsWindowVisible(window)) {
        found = window;
        return FALSE;
    }
    return TRUE;
}

int wmain(int argc, wchar_t **argv) {
    BOOL close = argc == 3 && wcscmp(argv[1], L"/close") == 0;
    if (argc != 2 && !close) {
        fputs("usage: window_text [/close] <window title>\n", stderr);
        return 2;
    }
    wanted = argv[argc - 1];
    whole_title = close;
    EnumWindows(match_title, 0);
    HWND window = found;
    if (!window) {
        fputs("no such window\n", stderr);
        return 1;
    }
    if (close) return PostMessageW(window, WM_CLOSE, 0, 0) ? 0 : 2;
    EnumChildWindows(window, print_text, 0);
    return 0;
}
