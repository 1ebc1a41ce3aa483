// Tries to listen on a TCP port as a careless Windows program would, with
// SO_REUSEADDR set (which on Windows lets a socket bind a port another
// program listens on, unless that one holds it with SO_EXCLUSIVEADDRUSE).
// Usage: take-port PORT [hold]; with "hold" it keeps listening until its
// standard input ends. Exit status 0 when it listened on the wildcard
// address (IPv6 dual-stack, as the service binds), 1 when the bind or listen
// failed, 2 on bad usage or no Winsock.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <iostream>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 2 && !(argc == 3 && std::wstring(argv[2]) == L"hold")) return 2;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 2;
    const SOCKET s = socket(AF_INET6, SOCK_STREAM, IPPROTO_TCP);
    if (s == INVALID_SOCKET) return 2;
    const BOOL on = TRUE;
    const DWORD off = 0;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&on), sizeof on);
    setsockopt(s, IPPROTO_IPV6, IPV6_V6ONLY, reinterpret_cast<const char*>(&off), sizeof off);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_any;
    address.sin6_port = htons(static_cast<u_short>(std::wcstol(argv[1], nullptr, 10)));
    if (bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || listen(s, 1) != 0) {
        const int error = WSAGetLastError();
        std::cerr << "take-port: failed, error " << error << std::endl;
        return 1;
    }
    std::cerr << "take-port: listening" << std::endl;
    if (argc == 3) {  // hold: listen until standard input ends
        char buffer[64];
        DWORD read = 0;
        while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &read, nullptr) && read > 0) {
        }
    }
    closesocket(s);
    return 0;
}
