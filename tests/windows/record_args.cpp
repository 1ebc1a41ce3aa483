// A stand-in for htpasswd as a Windows program that records how it was
// called, for the black-box tests of quorvane.exe: appends each argument (as
// the C runtime split the command line) on a line of its own and then "--"
// to tool-args in the working folder, writes its standard input to
// tool-stdin, and exits with status 0. The same files as the tests' POSIX
// shell stand-in writes. Plain C++ but for the C runtime call that
// switches standard input to binary mode.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

// wmain: the arguments as UTF-16, written out as UTF-8 (the narrow argv
// would hold them in the ANSI code page).
int wmain(int argc, wchar_t** argv) {
    std::ofstream args("tool-args", std::ios::binary | std::ios::app);
    for (int i = 1; i < argc; ++i) {
        const std::u8string text = std::filesystem::path(argv[i]).u8string();
        args.write(reinterpret_cast<const char*>(text.data()), static_cast<std::streamsize>(text.size())) << '\n';
    }
    args << "--\n";
    // Binary mode: a CR in the password must arrive as it was sent.
    _setmode(_fileno(stdin), _O_BINARY);
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    std::ofstream("tool-stdin", std::ios::binary | std::ios::trunc) << input;
    return 0;
}
