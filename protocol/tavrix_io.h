/*
 * Exact reads and writes on file descriptors (files, pipes, sockets), shared
 * by the transport, the token emulator, the tools and the tests. Each call
 * moves all the bytes asked for or fails: a short read means the peer ended
 * mid-message, which callers treat as a broken link or a damaged file.
 * Interrupted calls are resumed; a non-blocking descriptor is waited on.
 */
#ifndef TAVRIX_IO_H
#define TAVRIX_IO_H

#include <stddef.h>
#include <sys/uio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Reads exactly `length` bytes. 0 on success; -1 on an error or when the
 * descriptor ends first (errno is 0 then). */
int tavrix_read_exact(int fd, void* buffer, size_t length);

/* Writes exactly `length` bytes. On a socket a vanished peer is an error
 * (EPIPE), never a SIGPIPE. 0 on success, -1 on error. */
int tavrix_write_exact(int fd, const void* data, size_t length);

/* Writes all `count` parts in order, as few system calls as the kernel
 * allows. `parts` is used as scratch and left changed. 0 or -1. */
int tavrix_writev_exact(int fd, struct iovec* parts, int count);

/*
 * As tavrix_read_exact, with two ways to give up: each wait for more bytes
 * lasts at most `timeoutMs` (negative: no limit; errno ETIMEDOUT), and a
 * readable `wakeFd` (negative: none) ends the read at once (errno ECANCELED).
 */
int tavrix_read_exact_until(int fd, void* buffer, size_t length, int timeoutMs, int wakeFd);

/* As tavrix_write_exact, each wait for room lasting at most `timeoutMs`. */
int tavrix_write_exact_until(int fd, const void* data, size_t length, int timeoutMs);

#ifdef __cplusplus
}
#endif

#endif
