// The one-shot answer channel of a page call.
#include "shell/reply.hpp"

namespace shell {

Reply::Reply(Deliver deliver) : deliver_(std::move(deliver)) {}

// Move-assigning over a Reply that still holds a channel first answers that channel with an error,
// so it is never lost. Self-assignment changes nothing.
Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (deliver_) settle(false, to_json_text("command ended without an answer"));
    deliver_ = std::move(other.deliver_);
    // Clearing the source keeps its destructor from answering a second time.
    other.deliver_ = nullptr;
  }
  return *this;
}

// A channel still unanswered at destruction delivers an error, so the page's pending call always
// ends.
Reply::~Reply() {
  if (deliver_) settle(false, to_json_text("command ended without an answer"));
}

bool Reply::resolve(const nlohmann::json& value) {
  if (!deliver_) return false;
  settle(true, to_json_text(value));
  return true;
}

bool Reply::resolve_ordered(const nlohmann::ordered_json& value) {
  if (!deliver_) return false;
  settle(true, ordered_json_text(value));
  return true;
}

bool Reply::reject(std::string_view message) {
  if (!deliver_) return false;
  settle(false, to_json_text(nlohmann::json(std::string(message))));
  return true;
}

bool Reply::answered() const { return !deliver_; }

// The callback is moved out and cleared before it runs. answered() is already true during
// delivery, so a re-entrant resolve or reject returns false.
void Reply::settle(bool ok, std::string text) {
  auto deliver = std::move(deliver_);
  deliver_ = nullptr;
  deliver(ok, std::move(text));
}

std::string to_json_text(const nlohmann::json& value) {
  // Compact output with no indentation; invalid UTF-8 is replaced rather than making dump throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string ordered_json_text(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace shell
