// The shape of the settings record as one table: each key's JSON name and member, in
// declaration order (the order of the file, of replies and of the array form).
// How values are read or written is left to the reader and the writer.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>

#include "core/settings/settings.hpp"

namespace core::settings_fields {

template <class T>
struct Field {
  std::string_view name;
  T Settings::*member;
};

inline constexpr auto kFields = std::make_tuple(
    Field<std::string>{"api_key", &Settings::api_key},
    Field<std::string>{"mpv_path", &Settings::mpv_path},
    Field<std::uint32_t>{"buffer_size_mb", &Settings::buffer_size_mb},
    Field<std::uint16_t>{"bt_port", &Settings::bt_port},
    Field<bool>{"bt_port_persistent", &Settings::bt_port_persistent},
    Field<bool>{"dht_enabled", &Settings::dht_enabled},
    Field<std::uint32_t>{"max_peer_connections", &Settings::max_peer_connections},
    Field<std::uint32_t>{"max_download_kbps", &Settings::max_download_kbps},
    Field<bool>{"upload_enabled", &Settings::upload_enabled},
    Field<std::uint32_t>{"max_upload_kbps", &Settings::max_upload_kbps},
    Field<float>{"seed_ratio_limit", &Settings::seed_ratio_limit},
    Field<bool>{"upload_without_wifi", &Settings::upload_without_wifi},
    Field<bool>{"proxy_enabled", &Settings::proxy_enabled},
    Field<std::string>{"proxy_url", &Settings::proxy_url},
    Field<std::filesystem::path>{"download_dir", &Settings::download_dir},
    Field<std::string>{"theme", &Settings::theme},
    Field<std::uint32_t>{"image_throttle_ms", &Settings::image_throttle_ms},
    Field<bool>{"continue_seeding_after_playback", &Settings::continue_seeding_after_playback},
    Field<bool>{"auto_skip_intro_outro", &Settings::auto_skip_intro_outro},
    Field<std::string>{"log_level", &Settings::log_level});

inline constexpr std::size_t kCount = std::tuple_size_v<decltype(kFields)>;
static_assert(kCount == 20);

// Calls f(field, index) for every field in declaration order.
template <class F>
void for_each(F&& f) {
  std::size_t index = 0;
  std::apply([&](const auto&... field) { (f(field, index++), ...); }, kFields);
}

}  // namespace core::settings_fields
