/*
 * Takes the kernel's count of bytes received on a TCP connection and subtracts those still waiting
 * to be read; outside Linux the answer is -1.
 */
#include "peer/socket_progress.h"

#ifdef __linux__
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>
#endif

namespace peer {

long long socket_bytes_read(int fd) {
#ifdef __linux__
    tcp_info info{};
    socklen_t len = sizeof info;
    if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return -1;
    // Kernels before 4.1 do not count the bytes received.
    if (len < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received) return -1;
    int unread = 0;
    if (::ioctl(fd, SIOCINQ, &unread) != 0) return -1;
    // With 1000 bytes received and 200 still waiting, the program has read 800.
    return static_cast<long long>(info.tcpi_bytes_received) - unread;
#else
    (void)fd;
    return -1;
#endif
}

}  // namespace peer
