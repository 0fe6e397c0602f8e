/* The peer of the chunk benchmark: the least an HTTP server can do to stream
 * flushed 4096-byte chunks, one writev each (size line, data, CRLF). Serves
 * one request per connection, one connection at a time.
 *   chunk_writer PORT NODELAY(0|1) MIB */
#define _GNU_SOURCE
#include <netinet/in.h>
#include <signal.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: %s PORT NODELAY MIB\n", argv[0]);
        return 2;
    }
    /* With SIGPIPE ignored, a client that hangs up makes write or writev return -1, which ends
       that connection at done instead of killing the process. */
    signal(SIGPIPE, SIG_IGN);
    int nodelay = atoi(argv[2]);
    /* A MiB is 256 chunks of 4096 bytes, so MIB = 3 gives 768 chunks; 0 sends just the headers and
       the closing chunk. */
    long chunks = atol(argv[3]) << 8;
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in address = {.sin_family = AF_INET, .sin_port = htons(atoi(argv[1])),
                                  .sin_addr.s_addr = htonl(INADDR_LOOPBACK)};
    if (bind(listener, (struct sockaddr*)&address, sizeof address) < 0 || listen(listener, 16) < 0) {
        perror("listen");
        return 1;
    }
    static char data[4096];
    memset(data, 'x', sizeof data);
    for (;;) {
        int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) continue;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
        char request[8192];
        size_t got = 0;
        /* One byte stays free for the terminator strstr needs. Reading stops at the blank line
           after the headers, at a full buffer, or when recv gives no more; whatever arrived is
           then answered without being parsed. */
        while (got < sizeof request - 1) {
            ssize_t n = recv(fd, request + got, sizeof request - 1 - got, 0);
            if (n <= 0) break;
            got += (size_t)n;
            request[got] = 0;
            if (strstr(request, "\r\n\r\n")) break;
        }
        if (got == 0) goto done;
        static const char head[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
        if (write(fd, head, sizeof head - 1) < 0) goto done;
        for (long i = 0; i < chunks; ++i) {
            /* The size line is hexadecimal: 0x1000 is 4096, so it has to change together with the
               size of data. */
            struct iovec parts[3] = {{"1000\r\n", 6}, {data, sizeof data}, {"\r\n", 2}};
            if (writev(fd, parts, 3) < 0) goto done;
        }
        /* A zero-length chunk marks the end of the body. */
        if (write(fd, "0\r\n\r\n", 5) < 0) goto done;
    done:
        close(fd);
    }
}
