// One call from the page and its answer channel. The channel answers exactly once, from any
// thread; a channel dropped unanswered answers an error itself, so the page never waits forever.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace shell {

class Reply {
 public:
  // Receives the outcome once: ok with a JSON value as text, or an error JSON value as text.
  using Deliver = std::function<void(bool ok, std::string json_text)>;

  Reply() = default;
  explicit Reply(Deliver deliver);
  Reply(Reply&&) noexcept = default;
  Reply& operator=(Reply&&) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // Each returns false (and does nothing) when an answer was already given.
  bool resolve(const nlohmann::json& value);
  bool resolve_ordered(const nlohmann::ordered_json& value);  // keeps the value's key order
  bool reject(std::string_view message);  // the message as a JSON string
  bool answered() const;

 private:
  void settle(bool ok, std::string text);
  Deliver deliver_;
};

struct InvokeRequest {
  std::string name;
  nlohmann::json args = nlohmann::json::object();
  Reply reply;
};

// JSON text of a value; invalid UTF-8 in strings becomes U+FFFD instead of throwing.
std::string to_json_text(const nlohmann::json& value);
std::string ordered_json_text(const nlohmann::ordered_json& value);

}  // namespace shell
