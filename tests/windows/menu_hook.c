/* Loaded into the running program by menu_text.exe's hook: reads the items of
 * the tray's open menu where the menu lives and hands them back. Wine, unlike
 * Windows, keeps a menu where only its own process can read it.
 * A test helper only: the installer does not carry it. */
#include <windows.h>

#define MENU_TEXT_REQUEST L"pelorin_menu_text"
#ifndef MN_GETHMENU
#define MN_GETHMENU 0x01E1
#endif

/* One line a item: "-" for a separator, else its state ("grey", "default" or
 * "normal"), a tab and its text. */
static int describe(HMENU menu, WCHAR *out, int room) {
    int used = 0;
    int count = GetMenuItemCount(menu);
    for (int i = 0; i < count && used < room - 600; ++i) {
        WCHAR text[512] = {0};
        MENUITEMINFOW item;
        ZeroMemory(&item, sizeof item);
        item.cbSize = sizeof item;
        item.fMask = MIIM_FTYPE | MIIM_STATE | MIIM_STRING;
        item.dwTypeData = text;
        item.cch = sizeof text / sizeof text[0] - 1;
        if (!GetMenuItemInfoW(menu, (UINT)i, TRUE, &item)) return -1;
        if (item.fType & MFT_SEPARATOR) {
            used += wsprintfW(out + used, L"-\n");
            continue;
        }
        const WCHAR *state = (item.fState & MFS_DISABLED) ? L"grey" : (item.fState & MFS_DEFAULT) ? L"default" : L"normal";
        used += wsprintfW(out + used, L"%s\t%s\n", state, text);
    }
    return used;
}

__declspec(dllexport) LRESULT CALLBACK menu_hook(int code, WPARAM wparam, LPARAM lparam) {
    static UINT request;
    if (!request) request = RegisterWindowMessageW(MENU_TEXT_REQUEST);
    if (code == HC_ACTION) {
        const CWPSTRUCT *sent = (const CWPSTRUCT *)lparam;
        if (sent->message == request) {
            static WCHAR out[8192];
            HMENU menu = (HMENU)SendMessageW(sent->hwnd, MN_GETHMENU, 0, 0);
            int used = menu ? describe(menu, out, (int)(sizeof out / sizeof out[0])) : -1;
            COPYDATASTRUCT data;
            data.dwData = used < 0 ? 0 : 1;
            data.cbData = used < 0 ? 0 : (DWORD)(used * sizeof(WCHAR));
            data.lpData = out;
            DWORD_PTR ignored = 0;
            SendMessageTimeoutW((HWND)sent->wParam, WM_COPYDATA, (WPARAM)sent->hwnd, (LPARAM)&data, SMTO_ABORTIFHUNG,
                                2000, &ignored);
        }
    }
    return CallNextHookEx(NULL, code, wparam, lparam);
}
