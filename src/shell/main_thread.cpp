#include "shell/main_thread.h"

#include <atomic>
#include <thread>

#include <glib.h>

namespace main_thread {
namespace {

std::atomic<std::thread::id> main_thread_id{};

using Work = std::move_only_function<void()>;

gboolean run_once(gpointer data) {
  (*static_cast<Work*>(data))();
  return G_SOURCE_REMOVE;
}

void destroy(gpointer data) { delete static_cast<Work*>(data); }

}  // namespace

void adopt_current_thread() { main_thread_id = std::this_thread::get_id(); }

bool is_current() { return main_thread_id.load() == std::this_thread::get_id(); }

void post(std::move_only_function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_once, new Work(std::move(work)), destroy);
}

}  // namespace main_thread
