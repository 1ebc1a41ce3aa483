// Holds a file open as a careless Windows program does, sharing it for
// reading only (no FILE_SHARE_DELETE, so nothing can be renamed over it), or
// with "write" for reading and writing, for the black-box tests of the
// service's replacement retries and its write-back.
// Usage: hold-file PATH MILLISECONDS MARKER [write]. Creates the file MARKER
// once PATH is open, then holds PATH that long. Exit status 0, or 1 when
// PATH cannot be opened.
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4 && !(argc == 5 && std::wcscmp(argv[4], L"write") == 0)) return 1;
    const DWORD sharing = argc == 5 ? FILE_SHARE_READ | FILE_SHARE_WRITE : FILE_SHARE_READ;
    const HANDLE file = CreateFileW(argv[1], GENERIC_READ, sharing, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    const HANDLE marker = CreateFileW(argv[3], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (marker != INVALID_HANDLE_VALUE) CloseHandle(marker);
    Sleep(static_cast<DWORD>(std::wcstoul(argv[2], nullptr, 10)));
    CloseHandle(file);
    return 0;
}
