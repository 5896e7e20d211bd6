#include "shell/main_thread.h"

#include <atomic>
#include <thread>

#include <glib.h>

#if defined(SOLVANE_SANITIZER_thread)
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#endif

namespace main_thread {
namespace {

// ThreadSanitizer cannot see GLib's locks (futexes in uninstrumented code), so the hand-over of
// a posted item to the main loop is announced to it.
#if defined(SOLVANE_SANITIZER_thread)
void handed_over(void* item) { __tsan_release(item); }
void taken_over(void* item) { __tsan_acquire(item); }
#else
void handed_over(void*) {}
void taken_over(void*) {}
#endif

std::atomic<std::thread::id> main_thread_id{};

using Work = std::move_only_function<void()>;

gboolean run_once(gpointer data) {
  taken_over(data);
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) {
  taken_over(data);
  delete static_cast<Work*>(data);
}

}  // namespace

void adopt_current_thread() { main_thread_id = std::this_thread::get_id(); }

bool is_current() { return main_thread_id.load() == std::this_thread::get_id(); }

void post(std::move_only_function<void()> work) {
  auto* item = new Work(std::move(work));
  handed_over(item);
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, item, destroy);
}

}  // namespace main_thread
