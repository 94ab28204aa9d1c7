/*
 * Runs the work on a second thread while the caller waits on a condition variable, then either
 * joins that thread or, once the limit has passed, aborts the process.
 */
#include "must_return_within.h"

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>

namespace velqo_test {

void MustReturnWithin(std::chrono::seconds limit, const std::string& what, std::function<void()> work)
{
    struct Shared {
        std::mutex mutex;
        std::condition_variable done;
        bool finished = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread runner([shared, work = std::move(work)] {
        work();
        std::lock_guard<std::mutex> hold(shared->mutex);
        shared->finished = true;
        shared->done.notify_all();
    });
    std::unique_lock<std::mutex> hold(shared->mutex);
    // The flag, read under the mutex, covers work that ends before the wait begins, when the
    // notification reaches nobody, and spurious wake-ups.
    if (!shared->done.wait_for(hold, limit, [&] { return shared->finished; })) {
        std::fprintf(stderr, "\nHANG: %s did not return within %lld s; aborting\n", what.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
    }
    hold.unlock();
    runner.join();
}

} // namespace velqo_test
