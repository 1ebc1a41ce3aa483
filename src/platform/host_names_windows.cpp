/*
 * Asks Windows for the DNS host name and the fully qualified name, leaving out whichever comes
 * back empty.
 */
#include "platform/host_names.hpp"

#include <windows.h>

#include "platform/utf16_windows.hpp"

namespace quorvane::platform {

namespace {

std::string computerName(COMPUTER_NAME_FORMAT format) {
    DWORD size = 0;
    ::GetComputerNameExW(format, nullptr, &size);
    if (size == 0) return {};
    // The first call reports a size that includes the terminating null; the second sets it to the
    // length without, so resize drops the null.
    std::wstring wide(size, L'\0');
    if (!::GetComputerNameExW(format, wide.data(), &size)) return {};
    wide.resize(size);
    return toUtf8(wide);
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
