#pragma once
// The GTK main loop's thread: every GTK and WebKit call happens there.

#include <functional>

namespace main_thread {

// Remembers the calling thread as the main thread; called once before the first window.
void adopt_current_thread();
bool is_current();

// Runs `work` later on the main loop's thread, in the order of posting; callable from any thread.
void post(std::move_only_function<void()> work);

}  // namespace main_thread
