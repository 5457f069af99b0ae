/* Prints the title of the running program's tray window as UTF-8, without a
 * line end; the program keeps its tooltip there too, so the Wine tests can read
 * what the notification area shows. Ends with 1 when no such window exists.
 * A test helper only: the installer does not carry it. */
#include <windows.h>

#include <stdio.h>

int main(void) {
    HWND window = FindWindowW(PELORIN_TRAY_CLASS, NULL);
    if (!window) {
        fputs("no tray window\n", stderr);
        return 1;
    }
    WCHAR title[512];
    int length = GetWindowTextW(window, title, (int)(sizeof title / sizeof title[0]));
    char text[sizeof title / sizeof title[0] * 3];
    int bytes = length > 0 ? WideCharToMultiByte(CP_UTF8, 0, title, length, text, (int)sizeof text, NULL, NULL) : 0;
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, (DWORD)bytes, &written, NULL);
    return 0;
}
