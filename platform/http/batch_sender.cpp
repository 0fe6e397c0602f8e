#include "platform/http/batch_sender.h"

#include <liburing.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace platform::http {

namespace {

constexpr unsigned kRingEntries = 128;
constexpr int kSendFlags = MSG_DONTWAIT | MSG_NOSIGNAL;

}  // namespace

struct BatchSender::Ring {
    io_uring ring;
};

BatchSender::BatchSender(bool useRing) {
    if (!useRing) return;
    auto ring = std::make_unique<Ring>();
    if (io_uring_queue_init(kRingEntries, &ring->ring, 0) == 0) ring_ = std::move(ring);
}

BatchSender::~BatchSender() {
    if (ring_) io_uring_queue_exit(&ring_->ring);
}

void BatchSender::Add(int fd, std::string_view bytes, void* tag) { queued_.push_back({fd, bytes, tag}); }

void BatchSender::Send(const std::function<void(void* tag, ssize_t result)>& report) {
    if (queued_.empty()) return;
    results_.assign(queued_.size(), -EAGAIN);
    size_t done = ring_ ? SendThroughRing() : 0;
    for (size_t i = done; i < queued_.size(); ++i) {
        ssize_t n = ::send(queued_[i].fd, queued_[i].bytes.data(), queued_[i].bytes.size(), kSendFlags);
        results_[i] = n >= 0 ? n : -errno;
    }
    // Reported from the queue moved aside: a report may end a connection
    // whose bytes the queue points into, or queue sends for the next batch.
    reporting_.swap(queued_);
    queued_.clear();
    for (size_t i = 0; i < reporting_.size(); ++i) report(reporting_[i].tag, results_[i]);
    reporting_.clear();
}

size_t BatchSender::SendThroughRing() {
    io_uring& ring = ring_->ring;
    size_t done = 0;
    while (done < queued_.size()) {
        size_t count = std::min<size_t>(queued_.size() - done, kRingEntries);
        for (size_t i = done; i < done + count; ++i) {
            io_uring_sqe* sqe = io_uring_get_sqe(&ring);
            io_uring_prep_send(sqe, queued_[i].fd, queued_[i].bytes.data(), queued_[i].bytes.size(), kSendFlags);
            io_uring_sqe_set_data64(sqe, i);
        }
        // Sends that may not wait complete while they are submitted, so the
        // wait below finds their completions there already.
        size_t submitted = 0;
        while (submitted < count) {
            int n = io_uring_submit(&ring);
            if (n == -EINTR) continue;
            if (n <= 0) break;
            submitted += static_cast<size_t>(n);
        }
        bool reaped = true;
        for (size_t seen = 0; seen < submitted && reaped;) {
            io_uring_cqe* cqe;
            int waited = io_uring_wait_cqe(&ring, &cqe);
            if (waited == -EINTR) continue;
            // A ring that cannot tell what became of its sends fails their
            // connections.
            reaped = waited == 0;
            if (!reaped) {
                for (size_t i = done; i < done + submitted; ++i) results_[i] = -EIO;
                break;
            }
            results_[io_uring_cqe_get_data64(cqe)] = cqe->res;
            io_uring_cqe_seen(&ring, cqe);
            ++seen;
        }
        done += submitted;
        if (submitted < count || !reaped) {
            // The ring failed; what it did not take goes by plain sends, now
            // and from then on.
            io_uring_queue_exit(&ring);
            ring_.reset();
            break;
        }
    }
    return done;
}

}  // namespace platform::http
