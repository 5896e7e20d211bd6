#pragma once
// The answer of one request, given exactly once whatever path the request takes.

#include <atomic>
#include <string>

#include "commands/invocation.h"

namespace commands {

class OnceAnswer {
 public:
  // `join_error` is the command's wrapper for a task or job that ended without a value
  // ("export worker join error: {}"); `task` names the task in such a description.
  OnceAnswer(Responder responder, std::string join_error, std::string task);
  // A request that no path answered is rejected here as a task that ended without an answer.
  ~OnceAnswer();
  OnceAnswer(const OnceAnswer&) = delete;
  OnceAnswer& operator=(const OnceAnswer&) = delete;

  // `json` is the answer's JSON text.
  void resolve(std::string json);
  // `text` reaches the page unchanged, as a JSON string.
  void reject(const std::string& text);
  // Rejects with the join error: "{task} {what}", e.g. "task 7 (export_mp3) panicked".
  void reject_as_ended(std::string_view what);

  // The description of the exception being handled: "panicked with message \"boom\"".
  static std::string describe_current_exception();

 private:
  void send(bool resolved, std::string json);

  std::atomic<bool> answered_{false};
  Responder responder_;
  std::string join_error_;
  std::string task_;
};

}  // namespace commands
