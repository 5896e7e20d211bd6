/*
 * Gives each request exactly one answer: resolve, reject and the destructor all go through send,
 * and the destructor rejects with the join error whatever no path answered.
 */
#include "commands/once_answer.h"

#include <exception>

#include <fmt/format.h>

#include "core/debug_string.h"
#include "core/json.h"

namespace commands {

OnceAnswer::OnceAnswer(Responder responder, std::string join_error, std::string task)
    : responder_(std::move(responder)), join_error_(std::move(join_error)), task_(std::move(task)) {}

OnceAnswer::~OnceAnswer() { reject_as_ended("ended without an answer"); }

void OnceAnswer::resolve(std::string json) { send(true, std::move(json)); }

void OnceAnswer::reject(const std::string& text) { send(false, core::json_string(text)); }

void OnceAnswer::reject_as_ended(std::string_view what) {
  if (answered_.load()) return;
  // With join_error_ "export worker join error: {}", task_ "task 7 (export_mp3)" and what
  // "panicked", the page gets "export worker join error: task 7 (export_mp3) panicked".
  reject(fmt::format(fmt::runtime(join_error_), fmt::format("{} {}", task_, what)));
}

void OnceAnswer::send(bool resolved, std::string json) {
  // The first caller sets the flag, so every later call returns here, even when the first delivery
  // threw.
  if (answered_.exchange(true)) return;
  if (!responder_.answer) return;
  try {
    responder_.answer(resolved, std::move(json));
  } catch (...) {
    // The shell could not deliver the answer; there is no one else to tell.
  }
}

std::string OnceAnswer::describe_current_exception() {
  try {
    throw;
  } catch (const std::exception& error) {
    return "panicked with message " + core::debug_string(error.what());
  } catch (...) {
    return "panicked";
  }
}

}  // namespace commands
