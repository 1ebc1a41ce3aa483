#include "platform/host_names.hpp"

#include <windows.h>

namespace quorvane::platform {

namespace {

std::string computerName(COMPUTER_NAME_FORMAT format) {
    DWORD size = 0;
    ::GetComputerNameExW(format, nullptr, &size);
    if (size == 0) return {};
    std::wstring wide(size, L'\0');
    if (!::GetComputerNameExW(format, wide.data(), &size)) return {};
    wide.resize(size);
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                            nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes > 0 ? bytes : 0), '\0');
    if (bytes > 0) {
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), bytes, nullptr,
                              nullptr);
    }
    return text;
}

}  // namespace

std::vector<std::string> machineHostNames() {
    std::vector<std::string> names;
    for (COMPUTER_NAME_FORMAT format : {ComputerNameDnsHostname, ComputerNameDnsFullyQualified}) {
        std::string name = computerName(format);
        if (!name.empty()) names.push_back(std::move(name));
    }
    return names;
}

}  // namespace quorvane::platform
