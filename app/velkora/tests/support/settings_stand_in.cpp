// A stand-in for the settings record's save, linked into these tests only while the real one
// is not on this branch: writes the record's API key as JSON; fails as the real one would
// when the path cannot be written.
#include <fstream>

#include <nlohmann/json.hpp>

#include "core/settings/settings.hpp"

namespace core {

base::Result<void> Settings::save(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::trunc);
  if (!out) return base::Error("could not write " + path.string());
  out << nlohmann::json{{"api_key", api_key}}.dump(2);
  out.close();
  if (!out) return base::Error("could not write " + path.string());
  return base::ok();
}

}  // namespace core
