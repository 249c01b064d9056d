// Looking up environment variables through an injectable function, so that start-up choices
// can be tested with any environment. Which variables mean what is the callers' business.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace base {

// The value of one variable, or nullopt when it is unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;

// The process environment.
std::optional<std::string> process_env(std::string_view name);

}  // namespace base
