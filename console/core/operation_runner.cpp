#include "operation_runner.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace ulxapp {

std::atomic<int> OperationRunner::abandoned_{0};

// Shared with the runner's thread, so that a thread left behind by Shutdown
// still has everything it touches.
struct OperationRunner::State {
    std::mutex mutex;
    std::condition_variable changed;
    Post post;
    std::function<void()> work;  // the next work, picked up by the thread
    std::function<void()> done;
    bool running = false;  // work taken and not yet returned
    bool stop = false;
    std::thread thread;
};

OperationRunner::OperationRunner(Post post) : state_(std::make_shared<State>()), alive_(std::make_shared<int>(0)) {
    state_->post = std::move(post);
    state_->thread = std::thread(Loop, state_);
}

OperationRunner::~OperationRunner() { Shutdown(kDestructorWait); }

void OperationRunner::Loop(const std::shared_ptr<State>& state) {
    std::unique_lock<std::mutex> lock(state->mutex);
    for (;;) {
        state->changed.wait(lock, [&] { return state->stop || state->work; });
        if (!state->work) return;
        std::function<void()> work = std::move(state->work);
        std::function<void()> done = std::move(state->done);
        state->work = nullptr;
        state->done = nullptr;
        state->running = true;
        lock.unlock();
        work();
        work = nullptr;  // its captures go now, on this thread
        lock.lock();
        state->running = false;
        // Posted under the lock: once Shutdown has set stop, nothing more
        // reaches the window, which may be gone by then.
        if (!state->stop) state->post(std::move(done));
        state->changed.notify_all();
        if (state->stop) return;
    }
}

bool OperationRunner::Start(std::function<void()> work, std::function<void()> done) {
    if (busy_ || shutDown_) return false;
    busy_ = true;
    std::weak_ptr<int> alive = alive_;
    auto finish = [this, alive, done = std::move(done)] {
        if (alive.expired()) return;  // the runner, and its window, are gone
        busy_ = false;
        if (done) done();
    };
    {
        std::lock_guard<std::mutex> lock(state_->mutex);
        state_->work = std::move(work);
        state_->done = std::move(finish);
    }
    state_->changed.notify_all();
    return true;
}

OperationRunner::Post OperationRunner::WindowPoster() const {
    std::weak_ptr<int> alive = alive_;
    return [state = state_, alive](std::function<void()> task) {
        std::lock_guard<std::mutex> lock(state->mutex);
        if (state->stop) return;
        state->post([alive, task = std::move(task)] {
            if (!alive.expired() && task) task();
        });
    };
}

bool OperationRunner::WaitIdle(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    return state_->changed.wait_for(lock, limit, [this] { return !state_->running && !state_->work; });
}

void OperationRunner::Shutdown(std::chrono::milliseconds limit) {
    if (shutDown_) return;
    shutDown_ = true;
    alive_.reset();
    bool idle = false;
    {
        std::unique_lock<std::mutex> lock(state_->mutex);
        state_->work = nullptr;  // not started yet: never will be
        state_->done = nullptr;
        state_->stop = true;
        state_->changed.notify_all();
        idle = state_->changed.wait_for(lock, limit, [this] { return !state_->running; });
    }
    if (idle) {
        state_->thread.join();
    } else {
        ++abandoned_;
        state_->thread.detach();
    }
}

}  // namespace ulxapp
