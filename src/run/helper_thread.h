// A second thread for work that splits in two: the caller hands it one part
// (run), does the other itself, then waits for it (wait). The thread is had
// when the object is made, before any work, and waits between jobs; where
// the system gives none, running() is false and the caller does both parts
// itself, with the same result.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

class HelperThread {
 public:
  HelperThread();
  ~HelperThread();
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  bool running() const { return thread_.joinable(); }
  // Starts job(data) on the thread; it must not throw. Only while running(),
  // and not before the last job's wait().
  void run(void (*job)(void*), void* data);
  // Until the job is done.
  void wait();

 private:
  void serve();

  std::mutex mutex_;
  std::condition_variable changed_;
  void (*job_)(void*) = nullptr;
  void* data_ = nullptr;
  bool busy_ = false;
  bool stopping_ = false;
  std::thread thread_;
};
