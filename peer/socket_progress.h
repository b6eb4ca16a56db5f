#pragma once
// How far the program has read a TCP connection: the bytes the kernel took in
// less those it still holds unread. Apart from connection_guard.cpp because
// the kernel's tcp header, which knows the count, clashes with the C library's.

namespace peer {

// -1 when the socket or the kernel does not tell.
long long socket_bytes_read(int fd);

}  // namespace peer
