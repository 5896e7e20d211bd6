#pragma once
// An application handle that records the "export-progress" events a job sends.

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "commands/app_handle.h"

namespace testing_support {

struct ProgressEvent {
  double pct = 0;
  std::string label;
  bool operator==(const ProgressEvent&) const = default;
};

// How a failing test shows an event: {42.5, "Exportando…"}.
inline void PrintTo(const ProgressEvent& event, std::ostream* out) {
  *out << '{' << event.pct << ", " << nlohmann::json(event.label).dump() << '}';
}

class ProgressRecorder {
 public:
  AppHandle app() {
    AppHandle handle;
    handle.emit = [this](std::string_view event, const std::string& payload) {
      if (event != "export-progress") return;
      auto json = nlohmann::json::parse(payload);
      ProgressEvent recorded{json.at("pct").get<double>(), json.at("label").get<std::string>()};
      if (on_event) on_event(recorded);
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(recorded));
    };
    return handle;
  }

  std::vector<ProgressEvent> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

  // Called on the emitting thread for each event before it is recorded, to look around while
  // the job runs (which files exist at that moment, say). Set it before the job starts.
  std::function<void(const ProgressEvent&)> on_event;

 private:
  mutable std::mutex mutex_;
  std::vector<ProgressEvent> events_;
};

}  // namespace testing_support
