/* Prints the items of the running program's open tray menu as UTF-8 lines:
 * "-" for a separator, else the item's state ("grey", "default" or "normal"),
 * a tab and its text. Ends with 1 when no menu of the program is open, 2 when
 * its items could not be read. The items are read inside the program, by
 * menu_hook.dll (beside this program), which a hook on the menu's thread
 * loads there for one message.
 * A test helper only: the installer does not carry it. */
#include <windows.h>

#include <stdio.h>
#include <wchar.h>

#define MENU_TEXT_REQUEST L"pelorin_menu_text"

static WCHAR answer[8192];
static int answer_length = -1; /* in units; -1 until the hook answered */

static LRESULT CALLBACK receive(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_COPYDATA) {
        const COPYDATASTRUCT *data = (const COPYDATASTRUCT *)lparam;
        if (data->dwData == 1 && data->cbData <= sizeof answer) {
            memcpy(answer, data->lpData, data->cbData);
            answer_length = (int)(data->cbData / sizeof(WCHAR));
        }
        return TRUE;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

/* The visible popup menu of the process that owns the tray window. */
static HWND open_menu(void) {
    HWND tray = FindWindowW(PELORIN_TRAY_CLASS, NULL);
    if (!tray) return NULL;
    DWORD program = 0;
    GetWindowThreadProcessId(tray, &program);
    for (HWND popup = FindWindowExW(NULL, NULL, L"#32768", NULL); popup;
         popup = FindWindowExW(NULL, popup, L"#32768", NULL)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(popup, &owner);
        if (owner == program && IsWindowVisible(popup)) return popup;
    }
    return NULL;
}

int main(void) {
    HWND popup = open_menu();
    if (!popup) {
        fputs("no open menu of the program\n", stderr);
        return 1;
    }
    WCHAR dll_path[MAX_PATH];
    DWORD length = GetModuleFileNameW(NULL, dll_path, MAX_PATH);
    WCHAR *name = wcsrchr(dll_path, L'\\');
    if (!length || !name || (size_t)(name + 1 - dll_path) + 14 >= MAX_PATH) return 2;
    wcscpy(name + 1, L"menu_hook.dll");
    HMODULE dll = LoadLibraryW(dll_path);
    HOOKPROC hook_proc = dll ? (HOOKPROC)(void (*)(void))GetProcAddress(dll, "menu_hook") : NULL;
    if (!hook_proc) {
        fputs("menu_hook.dll could not be loaded\n", stderr);
        return 2;
    }

    WNDCLASSW receiver;
    ZeroMemory(&receiver, sizeof receiver);
    receiver.lpfnWndProc = receive;
    receiver.hInstance = GetModuleHandleW(NULL);
    receiver.lpszClassName = L"pelorin_menu_text_reply";
    RegisterClassW(&receiver);
    HWND reply = CreateWindowW(receiver.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, NULL, receiver.hInstance, NULL);

    HHOOK hook = SetWindowsHookExW(WH_CALLWNDPROC, hook_proc, dll, GetWindowThreadProcessId(popup, NULL));
    if (!reply || !hook) {
        fputs("the hook could not be set\n", stderr);
        return 2;
    }
    /* The answer comes as a WM_COPYDATA while this waits, which takes it. */
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(popup, RegisterWindowMessageW(MENU_TEXT_REQUEST), (WPARAM)reply, 0, SMTO_ABORTIFHUNG, 5000,
                        &ignored);
    UnhookWindowsHookEx(hook);
    if (answer_length < 0) {
        fputs("the program's menu did not answer\n", stderr);
        return 2;
    }
    static char text[sizeof answer / sizeof answer[0] * 3];
    int bytes = answer_length ? WideCharToMultiByte(CP_UTF8, 0, answer, answer_length, text, (int)sizeof text, NULL, NULL) : 0;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)bytes, &written, NULL);
    return 0;
}
