/*
 * Runs a function on a pthread whose handle has one owner. Start passes the body through a heap
 * object that RunBody takes over. An empty thread_ means there is nothing to join, which makes
 * Join and Detach harmless after a move or a second call.
 */
#include "platform/sync/background_thread.h"

#include <csignal>
#include <memory>
#include <utility>

namespace platform::sync {
namespace {

void* RunBody(void* argument) {
    // Owns the body from here on, so it is destroyed on the new thread when it returns.
    std::unique_ptr<std::function<void()>> body(static_cast<std::function<void()>*>(argument));
    (*body)();
    return nullptr;
}

}  // namespace

Result<BackgroundThread> BackgroundThread::Start(std::function<void()> body, size_t stackSize) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, stackSize);

    // The new thread inherits the mask in force while it is created.
    sigset_t all, previous;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &previous);

    auto* owned = new std::function<void()>(std::move(body));
    pthread_t thread;
    int error = pthread_create(&thread, &attributes, RunBody, owned);

    // Restored before the error check, so the caller gets its own mask back on both paths.
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    pthread_attr_destroy(&attributes);
    if (error != 0) {
        // RunBody never ran, so ownership of the body is still here.
        delete owned;
        return Fail("start thread: " + ErrnoText(error));
    }
    BackgroundThread started;
    started.thread_ = thread;
    return started;
}

BackgroundThread::BackgroundThread(BackgroundThread&& other) noexcept
    : thread_(std::exchange(other.thread_, std::nullopt)) {}

BackgroundThread& BackgroundThread::operator=(BackgroundThread&& other) noexcept {
    if (this != &other) {
        // Waits for the thread held so far, since overwriting its handle would leave it
        // unjoinable.
        Join();
        thread_ = std::exchange(other.thread_, std::nullopt);
    }
    return *this;
}

BackgroundThread::~BackgroundThread() { Join(); }

void BackgroundThread::Join() {
    if (!thread_) return;
    pthread_join(*thread_, nullptr);
    thread_.reset();
}

void BackgroundThread::Detach() {
    if (!thread_) return;
    pthread_detach(*thread_);
    thread_.reset();
}

}  // namespace platform::sync
