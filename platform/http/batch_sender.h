// Sends the answers an event loop held back during a batch of events, all in
// one system call through io_uring where the kernel offers it, else one send
// each. Every send is without waiting (MSG_DONTWAIT), so the kernel finishes
// each one within the call: nothing stays in flight, and whichever thread
// owns the loop next finds the ring idle.
#pragma once

#include <sys/types.h>

#include <functional>
#include <memory>
#include <string_view>
#include <vector>

namespace platform::http {

class BatchSender {
public:
    // useRing false: plain sends (as where the kernel refuses io_uring).
    explicit BatchSender(bool useRing = true);
    ~BatchSender();
    BatchSender(const BatchSender&) = delete;
    BatchSender& operator=(const BatchSender&) = delete;

    bool UsesRing() const { return ring_ != nullptr; }

    // Queues bytes for fd; they must stay put until Send returns.
    void Add(int fd, std::string_view bytes, void* tag);
    // Sends everything queued and reports each send's outcome in the order
    // queued: bytes sent, or -errno (-EAGAIN when the socket took nothing).
    void Send(const std::function<void(void* tag, ssize_t result)>& report);

private:
    struct Ring;
    struct Queued {
        int fd;
        std::string_view bytes;
        void* tag;
    };

    // Sends from the start of the queue through the ring; returns how many
    // it sent (all unless the ring failed, which then goes).
    size_t SendThroughRing();

    std::unique_ptr<Ring> ring_;
    std::vector<Queued> queued_;
    std::vector<Queued> reporting_;
    std::vector<ssize_t> results_;
};

}  // namespace platform::http
