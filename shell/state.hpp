// Managed state by type: one shared instance per type, registered at start-up and handed to
// commands. Thread-safe; the instances lock themselves.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <typeindex>

namespace shell {

class StateRegistry {
 public:
  // Registers `value` for T; false (keeping the first) when T is already registered.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    return entries_.emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // The instance registered for T, or nullptr.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(std::type_index(typeid(T)));
    return it == entries_.end() ? nullptr : std::static_pointer_cast<T>(it->second);
  }

  // Moves every registration of `other` that this registry lacks into this one.
  void take_all(StateRegistry& other) {
    std::scoped_lock lock(mutex_, other.mutex_);
    for (auto& [type, value] : other.entries_) entries_.emplace(type, std::move(value));
    other.entries_.clear();
  }

  // Drops every instance (at exit, after the async runtime has stopped).
  void clear() {
    std::map<std::type_index, std::shared_ptr<void>> gone;
    {
      std::lock_guard lock(mutex_);
      gone.swap(entries_);
    }
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace shell
