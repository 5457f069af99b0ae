/* Ends the desktop session for the running program as Windows does at a
 * sign-out: asks its tray window WM_QUERYENDSESSION, sends it WM_ENDSESSION
 * (the session ends) and, as soon as that returns, ends the process. Prints
 * what it saw, one "name=value" a line:
 *   query=1        the window let the session end
 *   icon_before=1  the notification icon was there before WM_ENDSESSION
 *   end_ms=N       how long the window took to return from WM_ENDSESSION
 *   icon_after=0   the icon was gone by then
 * Ends with 1 when there is no such window or a message could not be sent.
 * A test helper only: the installer does not carry it. */
#include <windows.h>
#include <shellapi.h>

#include <stdio.h>

/* Whether the program's notification icon (its window's icon 1) is there: the
 * shell changes nothing of an icon when asked to modify no part of it, and
 * refuses when there is no such icon. */
static int icon_present(HWND window) {
    NOTIFYICONDATAW data;
    ZeroMemory(&data, sizeof data);
    data.cbSize = sizeof data;
    data.hWnd = window;
    data.uID = 1;
    return Shell_NotifyIconW(NIM_MODIFY, &data) ? 1 : 0;
}

int main(void) {
    HWND window = FindWindowW(PELORIN_TRAY_CLASS, NULL);
    if (!window) {
        fputs("no tray window\n", stderr);
        return 1;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!process) {
        fprintf(stderr, "can't open process %lu: error %lu\n", (unsigned long)pid, (unsigned long)GetLastError());
        return 1;
    }
    DWORD_PTR answer = 0;
    if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &answer)) {
        fprintf(stderr, "WM_QUERYENDSESSION not answered: error %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    printf("query=%d\n", answer ? 1 : 0);
    printf("icon_before=%d\n", icon_present(window));
    fflush(stdout);
    /* Longer than Windows waits, so that a window that holds on shows how long. */
    ULONGLONG sent = GetTickCount64();
    if (!SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 30000, &answer)) {
        fprintf(stderr, "WM_ENDSESSION not answered: error %lu\n", (unsigned long)GetLastError());
        return 1;
    }
    ULONGLONG took = GetTickCount64() - sent;
    int icon_after = icon_present(window);
    /* What Windows does next: the process ends, whatever it was doing. */
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
    CloseHandle(process);
    printf("end_ms=%llu\n", took);
    printf("icon_after=%d\n", icon_after);
    return 0;
}
