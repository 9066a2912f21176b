// Runs the console's library calls off the window thread, one at a time, and
// hands each one's end back to the window thread. Free of any window system:
// the window supplies how a task reaches its thread (a queued call in Qt, a
// posted message in Win32).
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace ulxapp {

class OperationRunner {
public:
    // Runs a task on the window thread later, in the order posted; called
    // from the runner's thread, so it must be safe there. A task posted after
    // the runner is gone may be dropped or run: it checks for itself.
    using Post = std::function<void(std::function<void()> task)>;

    explicit OperationRunner(Post post);
    // Shutdown with a bound of kDestructorWait.
    ~OperationRunner();
    OperationRunner(const OperationRunner&) = delete;
    OperationRunner& operator=(const OperationRunner&) = delete;

    // Window thread. Busy from a successful Start until its done has run.
    bool Busy() const { return busy_; }

    // Window thread. Runs work on the runner's thread and then done on the
    // window thread. Returns false and runs nothing while another operation
    // is busy: a click during an operation is not kept for later. work must
    // not touch the window, and must own (hold copies of) what it uses, since
    // after a Shutdown that gave up waiting it may outlive the window.
    bool Start(std::function<void()> work, std::function<void()> done);

    // A Post for work to send extra tasks (progress) to the window thread:
    // the tasks are dropped once the runner is shut down or gone.
    Post WindowPoster() const;

    // Waits until the running work (not its done) has returned, at most
    // limit; true when no work is running.
    bool WaitIdle(std::chrono::milliseconds limit);

    // Ends the runner: waits up to limit for running work, drops any done
    // not yet run, and ends the thread. Work that outlasts the wait is left to
    // finish on its own thread and counted in Abandoned().
    void Shutdown(std::chrono::milliseconds limit);

    // Operations left running by a Shutdown in this process. The program
    // should then end without running static destructors under them.
    static int Abandoned() { return abandoned_.load(); }

    static constexpr std::chrono::milliseconds kDestructorWait{10000};

private:
    struct State;
    static void Loop(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;
    std::shared_ptr<int> alive_;  // done tasks run only while this lives
    bool busy_ = false;
    bool shutDown_ = false;
    static std::atomic<int> abandoned_;
};

}  // namespace ulxapp
