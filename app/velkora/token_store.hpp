// The bearer token shared by every service command: one optional text behind a mutex, held in
// memory only. Who fills, rotates or clears it is the business of the requests.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace app::velkora {

class TokenStore {
 public:
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return token_;
  }
  // Replaces the token; nullopt clears the store.
  void set(std::optional<std::string> token) {
    std::lock_guard lock(mutex_);
    token_ = std::move(token);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> token_;
};

}  // namespace app::velkora
