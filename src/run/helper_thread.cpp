/*
 * One mutex guards the job slot and both flags, and one condition variable serves both directions:
 * run() sets busy_ to wake serve(), which clears it to release wait().
 */
#include "run/helper_thread.h"

#include <system_error>

HelperThread::HelperThread() {
  try {
    thread_ = std::thread([this] { serve(); });
  } catch (const std::system_error&) {
    // None to be had: the caller does the work alone.
  }
}

HelperThread::~HelperThread() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HelperThread::run(void (*job)(void*), void* data) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    job_ = job;
    data_ = data;
    busy_ = true;
  }
  changed_.notify_all();
}

void HelperThread::wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return !busy_; });
}

void HelperThread::serve() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return stopping_ || busy_; });
    // Tested before the job is taken, so one not yet begun when the destructor runs is dropped.
    if (stopping_) return;
    // Unlocked during the job, so the destructor can set stopping_ meanwhile.
    lock.unlock();
    job_(data_);
    lock.lock();
    busy_ = false;
    changed_.notify_all();
  }
}
