/*
 * Matches a client's socket to the server's by comparing port pairs across this process's
 * descriptors, and reads a socket's stalled state from the kernel.
 */
#include "server_socket.hpp"

// The kernel's own tcp_info (glibc's stops before the fields read here); this
// file includes no other TCP header, so the two never meet.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <filesystem>
#include <string>

int server_end_of(int client_fd) {
    sockaddr_in client{}, server{};
    socklen_t length = sizeof client;
    if (::getsockname(client_fd, reinterpret_cast<sockaddr*>(&client), &length) != 0) return -1;
    length = sizeof server;
    if (::getpeername(client_fd, reinterpret_cast<sockaddr*>(&server), &length) != 0) return -1;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        const int fd = std::stoi(entry.path().filename().string());
        sockaddr_in mine{}, peer{};
        socklen_t a = sizeof mine, b = sizeof peer;
        // Files, listeners and unconnected sockets drop out here, as one of the two calls fails on
        // them.
        if (fd == client_fd || ::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &a) != 0 ||
            mine.sin_family != AF_INET || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &b) != 0)
            continue;
        // The ends mirror each other: for a client on port 50000 connected to 8082, the match is
        // local 8082, peer 50000.
        if (mine.sin_port == server.sin_port && peer.sin_port == client.sin_port) return fd;
    }
    return -1;
}

bool send_side_full(int fd) {
    tcp_info info{};
    socklen_t length = sizeof info;
    // An older kernel fills in a shorter struct; a window field it left at zero would pass for a
    // closed window.
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 || length < sizeof info) return false;
    return info.tcpi_notsent_bytes > 0 && info.tcpi_snd_wnd == 0;
}
