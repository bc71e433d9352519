#pragma once

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quadseek {

// Threads that run the tasks of one job at a time, the caller among them. Waiting threads block on
// a condition variable (a loaded machine gives their core to other work); they are made as jobs
// first need them, so a search that never needs them creates none.
class WorkerPool {
public:
    explicit WorkerPool(int threads) : threads_(threads < 1 ? 1 : threads) {}
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    // Threads in all, the caller's included.
    int threads() const { return threads_; }

    // Starts task(index, worker) for every index in [0, count) and returns at once; worker is 1 to
    // threads() - 1 on the pool's threads and 0 on the caller's, in finish(). One job at a time.
    void start(std::size_t count, std::function<void(std::size_t, int)> task);
    // Runs what is left of the job on the caller's thread, then waits until every task has ended.
    // A task that throws (a stop request, bad_alloc) ends the job: tasks not begun are skipped, and
    // finish() rethrows its exception on the caller's thread once the others have ended.
    void finish();
    // finish() that drops a task's exception: for unwinding, which is already under way.
    void finishQuietly() noexcept;
    bool busy() const { return running_; }

private:
    void work(int worker);
    bool next(std::size_t& index);
    void run(std::size_t index, int worker);
    void wait(std::unique_lock<std::mutex>& lock);

    int threads_;
    std::vector<std::thread> pool_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::function<void(std::size_t, int)> task_;
    std::exception_ptr failure_;
    std::size_t count_ = 0, taken_ = 0, ended_ = 0;
    unsigned long generation_ = 0;
    bool running_ = false, stopping_ = false;
};

// The cores this process may run on (its CPU affinity), at least 1.
int affinityCores();

}  // namespace quadseek
