/*
 * Keeps one process-wide single-thread pool, built once by whichever call comes first.
 */
#include "users/password_file_change_worker.hpp"

namespace quorvane::users {

boost::asio::thread_pool& blockingFileWorker() {
    static boost::asio::thread_pool worker(1);
    return worker;
}

void startFileWorker() { blockingFileWorker(); }

}  // namespace quorvane::users
