// Reads, and optionally sets, a file's Windows attributes, for the black-box
// tests that check what a replaced password file keeps.
// Usage: file-attributes PATH [hidden] [system] [readonly]; those named are
// added first. Exit status: the file's read-only (1), hidden (2) and system
// (4) bits; 100 when the file cannot be read or changed.
#include <windows.h>

#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 100;
    DWORD attributes = GetFileAttributesW(argv[1]);
    if (attributes == INVALID_FILE_ATTRIBUTES) return 100;
    DWORD added = 0;
    for (int i = 2; i < argc; ++i) {
        const std::wstring name = argv[i];
        if (name == L"hidden") added |= FILE_ATTRIBUTE_HIDDEN;
        else if (name == L"system") added |= FILE_ATTRIBUTE_SYSTEM;
        else if (name == L"readonly") added |= FILE_ATTRIBUTE_READONLY;
        else return 100;
    }
    if (added != 0) {
        if (!SetFileAttributesW(argv[1], (attributes | added) & ~FILE_ATTRIBUTE_NORMAL)) return 100;
        attributes = GetFileAttributesW(argv[1]);
    }
    return static_cast<int>(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
}
