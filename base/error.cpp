#include "base/error.hpp"

#include <fmt/format.h>

namespace base {

std::string Error::alternate() const {
  std::string out;
  for (std::size_t i = 0; i < chain_.size(); ++i) {
    if (i > 0) out += ": ";
    out += chain_[i];
  }
  return out;
}

std::string Error::debug() const {
  std::string out = message();
  if (chain_.size() <= 1) return out;
  out += "\n\nCaused by:";
  const bool numbered = chain_.size() > 2;
  for (std::size_t i = 1; i < chain_.size(); ++i) {
    // Numbered causes: "    0: cause" (the number right-aligned in five columns);
    // a single cause is indented by four spaces.
    out += numbered ? fmt::format("\n{:>5}: ", i - 1) : std::string("\n    ");
    out += chain_[i];
  }
  return out;
}

std::string debug_result(const Result<void>& r) {
  return r ? "Ok(())" : "Err(" + r.error().debug() + ")";
}

}  // namespace base
