#pragma once
// Work that only computes (a message document of megabytes, a long plain text's run) done on a
// worker thread of GLib's pool, its result handed back on the main thread: the main loop goes on
// drawing meanwhile. The work must touch nothing the main thread uses; what it needs it gets as
// copies, and what it makes goes back as its result.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>

namespace kestovar::reader {

/// Runs `work` off the main thread and calls `done` with its result on the main thread (the
/// thread-default main context of the caller), in the order the results come.
template <class T>
void prepareOffMain(std::function<T()> work, std::function<void(T)> done) {
  struct Job {
    std::function<T()> work;
    std::function<void(T)> done;
    std::optional<T> result;
  };
  auto* job = new Job{std::move(work), std::move(done), std::nullopt};
  GTask* task = g_task_new(
      nullptr, nullptr,
      +[](GObject*, GAsyncResult*, gpointer data) {
        std::unique_ptr<Job> finished(static_cast<Job*>(data));
        if (finished->result) finished->done(std::move(*finished->result));
      },
      job);
  g_task_set_task_data(task, job, nullptr);
  g_task_run_in_thread(
      task, +[](GTask* running, gpointer, gpointer data, GCancellable*) {
        auto* job = static_cast<Job*>(data);
        job->result.emplace(job->work());
        // The input the work was given goes here, off the main thread, with its megabytes.
        job->work = nullptr;
        g_task_return_boolean(running, TRUE);
      });
  g_object_unref(task);
}

}  // namespace kestovar::reader
