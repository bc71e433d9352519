/*
 * Shares one job's tasks between the calling thread and the pool's threads through counters
 * guarded by mutex_. start() publishes the job and wakes the threads, which take indices in
 * work(); finish() or finishQuietly() takes indices too, then blocks until the ended count reaches
 * the job's count. One of these two must come before the next start(), since run() calls task_
 * without the lock.
 */
#include "search/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <utility>

namespace quadseek {

WorkerPool::~WorkerPool() {
    {
        // Under the lock, so a thread between testing its condition and blocking cannot miss the
        // wake.
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : pool_) t.join();
}

void WorkerPool::start(std::size_t count, std::function<void(std::size_t, int)> task) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        task_ = std::move(task);
        count_ = count;
        taken_ = ended_ = 0;
        ++generation_;
        running_ = true;
    }
    // Threads are made as jobs first need them: a job of two tasks makes one.
    const std::size_t wanted = std::min(static_cast<std::size_t>(threads_ - 1), count);
    while (pool_.size() < wanted) {
        const int w = static_cast<int>(pool_.size()) + 1;
        pool_.emplace_back([this, w] { work(w); });
    }
    wake_.notify_all();
}

// Tasks are handed out under the lock: one costs microseconds, the lock tens of nanoseconds.
bool WorkerPool::next(std::size_t& index) {
    if (taken_ >= count_) return false;
    index = taken_++;
    return true;
}

// Runs one task; its exception ends the job: the tasks not handed out yet are dropped.
void WorkerPool::run(std::size_t index, int worker) {
    try {
        task_(index, worker);
    } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        // With 4 of 10 tasks taken, count_ drops to 4: next() then refuses everyone, and the job
        // is over once those 4 have ended.
        count_ = taken_;
    }
}

void WorkerPool::wait(std::unique_lock<std::mutex>& lock) {
    std::size_t index;
    while (next(index)) {
        lock.unlock();
        run(index, 0);
        lock.lock();
        ++ended_;
    }
    done_.wait(lock, [&] { return ended_ == count_; });
    running_ = false;
}

void WorkerPool::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    wait(lock);
    if (std::exception_ptr failure = std::exchange(failure_, nullptr)) {
        lock.unlock();
        std::rethrow_exception(failure);
    }
}

void WorkerPool::finishQuietly() noexcept {
    std::unique_lock<std::mutex> lock(mutex_);
    wait(lock);
    // start() does not clear failure_, so one left here would surface in the next job's finish().
    failure_ = nullptr;
}

void WorkerPool::work(int worker) {
    std::unique_lock<std::mutex> lock(mutex_);
    unsigned long seen = 0;
    for (;;) {
        // A thread that wakes after the others have taken every task goes back to sleep.
        wake_.wait(lock, [&] { return stopping_ || (generation_ != seen && taken_ < count_); });
        if (stopping_) return;
        seen = generation_;
        std::size_t index;
        while (next(index)) {
            lock.unlock();
            run(index, worker);
            lock.lock();
            if (++ended_ == count_) done_.notify_one();
        }
    }
}

int affinityCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    const int n = CPU_COUNT(&set);
    return n < 1 ? 1 : n;
}

}  // namespace quadseek
