/*
 * Moves fixed packets, and optionally one file descriptor as SCM_RIGHTS, over a socket with one
 * sendmsg or recvmsg each. SendBulk and ReceiveBulk split a large buffer into packets of at most
 * PixelChunkBytes, so both sides must agree on the total size for the packets to line up.
 */
#include "picture/decoding/decoderprotocol.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qvx::decoderprotocol {

bool SendPacket(int socket, const void* data, size_t size, int passFd) {
    iovec part{const_cast<void*>(data), size};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    // Room for exactly one descriptor; it is attached only when passFd is non-negative, otherwise
    // msg_control stays null.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    if (passFd >= 0) {
        std::memset(control, 0, sizeof(control));
        message.msg_control = control;
        message.msg_controllen = sizeof(control);
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_SOCKET;
        header->cmsg_type = SCM_RIGHTS;
        header->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(header), &passFd, sizeof(int));
    }
    ssize_t sent;
    do {
        // MSG_NOSIGNAL turns a closed peer into an error return instead of SIGPIPE; a short send
        // counts as failure.
        sent = ::sendmsg(socket, &message, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(size);
}

ssize_t ReceivePacket(int socket, void* buffer, size_t capacity, int* receivedFd) {
    if (receivedFd)
        *receivedFd = -1;
    iovec part{buffer, capacity};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
    message.msg_control = control;
    message.msg_controllen = sizeof(control);
    ssize_t received;
    do {
        received = ::recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); received >= 0 && header;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != SOL_SOCKET || header->cmsg_type != SCM_RIGHTS)
            continue;
        // Payload bytes divided by sizeof(int) give the descriptors carried: a payload of two ints
        // gives count 2.
        const size_t count = (header->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (size_t i = 0; i < count; ++i) {
            int fd = -1;
            std::memcpy(&fd, CMSG_DATA(header) + i * sizeof(int), sizeof(int));
            // Only the first descriptor is kept; every other one, or all of them when receivedFd
            // is null, is closed so none stays open unseen.
            if (receivedFd && *receivedFd < 0)
                *receivedFd = fd;
            else
                ::close(fd);
        }
    }
    // A cut packet or cut control data fails the whole receive, though a descriptor already kept
    // stays in *receivedFd.
    if (received >= 0 && (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)))
        return -1;
    return received;
}

bool SendBulk(int socket, const void* data, size_t size) {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // For a size of two and a half chunks this sends two full packets, then one of half a
        // chunk.
        const size_t part = size < PixelChunkBytes ? size : PixelChunkBytes;
        if (!SendPacket(socket, bytes, part))
            return false;
        bytes += part;
        size -= part;
    }
    return true;
}

bool ReceiveBulk(int socket, void* data, size_t size, const std::function<bool()>& ready) {
    auto* bytes = static_cast<char*>(data);
    while (size > 0) {
        // ready is asked before each chunk, so the caller can give up between packets; an empty
        // function is never called.
        if (ready && !ready())
            return false;
        const size_t part = size < PixelChunkBytes ? size : PixelChunkBytes;
        // Each chunk must arrive as one packet of exactly part bytes; anything shorter ends the
        // transfer.
        if (ReceivePacket(socket, bytes, part) != static_cast<ssize_t>(part))
            return false;
        bytes += part;
        size -= part;
    }
    return true;
}

} // namespace qvx::decoderprotocol
