/* The peer of the dodozadi streaming benchmark: the least an HTTP server can
 * do to stream a file, or the output of `cat FILE` through a pipe, as flushed
 * chunks of at most 4096 bytes, one writev each (size line, data, CRLF).
 * Serves one request per connection, one connection at a time.
 *   source_chunk_writer PORT NODELAY(0|1) FILE [cat] */
#define _GNU_SOURCE
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

/* A descriptor to read FILE from: the file itself, or the read end of a pipe
 * from a `cat FILE` child. */
static int open_source(const char* path, int through_cat, pid_t* child) {
    *child = -1;
    if (!through_cat) return open(path, O_RDONLY | O_CLOEXEC);
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0) return -1;
    *child = fork();
    if (*child == 0) {
        dup2(fds[1], 1);
        signal(SIGPIPE, SIG_DFL);
        execlp("cat", "cat", path, (char*)NULL);
        _exit(127);
    }
    close(fds[1]);
    return fds[0];
}

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        fprintf(stderr, "usage: %s PORT NODELAY FILE [cat]\n", argv[0]);
        return 2;
    }
    signal(SIGPIPE, SIG_IGN);
    int nodelay = atoi(argv[2]);
    int through_cat = argc == 5 && strcmp(argv[4], "cat") == 0;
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
    for (;;) {
        int fd = accept4(listener, NULL, NULL, SOCK_CLOEXEC);
        if (fd < 0) continue;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof nodelay);
        char request[8192];
        size_t got = 0;
        pid_t child = -1;
        int source = -1;
        while (got < sizeof request - 1) {
            ssize_t n = recv(fd, request + got, sizeof request - 1 - got, 0);
            if (n <= 0) break;
            got += (size_t)n;
            request[got] = 0;
            if (strstr(request, "\r\n\r\n")) break;
        }
        if (got == 0 || (source = open_source(argv[3], through_cat, &child)) < 0) goto done;
        static const char head[] = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n";
        if (write(fd, head, sizeof head - 1) < 0) goto done;
        for (;;) {
            ssize_t n = read(source, data, sizeof data);
            if (n <= 0) break;
            char size_line[16];
            int size_length = snprintf(size_line, sizeof size_line, "%zx\r\n", (size_t)n);
            struct iovec parts[3] = {{size_line, (size_t)size_length}, {data, (size_t)n}, {"\r\n", 2}};
            if (writev(fd, parts, 3) < 0) goto done;
        }
        if (write(fd, "0\r\n\r\n", 5) < 0) goto done;
    done:
        if (source >= 0) close(source);
        if (child > 0) waitpid(child, NULL, 0);
        close(fd);
    }
}
