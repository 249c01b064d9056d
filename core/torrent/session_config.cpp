/*
 * Pure conversions from the user's Settings to a libtorrent settings_pack. A rate goes from KiB/s
 * to bytes per second capped at the uint32 maximum, then to the engine's int capped at INT_MAX.
 * decide_proxy checks the proxy URL's scheme, parse_socks5_url splits it, and only a parsed proxy
 * is meant for make_settings_pack. Upload rules come from upload_policy and are written by
 * apply_upload_policy, which make_settings_pack calls with uploads allowed and which can also be
 * applied to a later pack.
 */
#include "core/torrent/session_config.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <limits>

#include <fmt/format.h>
#include <libtorrent/alert.hpp>

namespace core {

namespace {

constexpr std::uint32_t kMaxRate = std::numeric_limits<std::uint32_t>::max();

// Only the letters A to Z are lowered; every other byte, non-ASCII included, is left as it is,
// whatever the locale.
std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (auto& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

constexpr std::string_view kSocksScheme = "socks5://";

}  // namespace

std::uint32_t kib_to_rate(std::uint32_t kib_per_second) {
  // The 64-bit product cannot overflow: 4294967295 × 1024 is far below 2^64. For example 100 gives
  // 102400, and 4194304 gives 4294967296, which is capped to 4294967295.
  const std::uint64_t bytes = std::uint64_t{kib_per_second} * 1024;
  return bytes > kMaxRate ? kMaxRate : static_cast<std::uint32_t>(bytes);
}

int engine_rate(std::uint32_t bytes_per_second) {
  // Caps at INT_MAX, e.g. 4294967295 gives 2147483647.
  return static_cast<int>(std::min<std::uint32_t>(bytes_per_second, INT_MAX));
}

std::string redact_url_credentials(const std::string& url) {
  const auto scheme_end = url.find("://");
  const auto authority_start = scheme_end == std::string::npos ? 0 : scheme_end + 3;
  const auto authority_end = url.find_first_of("/?#", authority_start);
  const auto at = url.rfind('@', authority_end == std::string::npos ? std::string::npos : authority_end);
  // An '@' found before the authority, for instance in the scheme, is not treated as credentials.
  if (at == std::string::npos || at < authority_start) return url;
  return url.substr(0, authority_start) + "***" + url.substr(at);
}

std::optional<SocksProxy> parse_socks5_url(const std::string& url) {
  // substr clamps, so a URL shorter than the scheme simply fails this comparison.
  if (lower_ascii(url.substr(0, kSocksScheme.size())) != kSocksScheme) return std::nullopt;
  std::string_view rest(url);
  rest.remove_prefix(kSocksScheme.size());
  // After the first slash only more slashes are allowed: "h:1080/" is accepted, "h:1080/x" is
  // rejected.
  if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
    if (rest.find_first_not_of('/', slash) != std::string_view::npos) return std::nullopt;
    rest = rest.substr(0, slash);
  }
  SocksProxy proxy;
  // The last '@' ends the user info, so that part may itself contain '@'. The first ':' splits it,
  // e.g. "a:b:c@h" gives user "a" and password "b:c". Without a colon the password stays empty.
  if (const auto at = rest.rfind('@'); at != std::string_view::npos) {
    const auto userinfo = rest.substr(0, at);
    const auto colon = userinfo.find(':');
    proxy.username = std::string(userinfo.substr(0, colon));
    if (colon != std::string_view::npos) proxy.password = std::string(userinfo.substr(colon + 1));
    rest = rest.substr(at + 1);
  }
  std::string_view port_text;
  // For a bracketed host, "[::1]:9050" gives host "::1" and port 9050. Anything after ']' that
  // does not start with ':' is rejected.
  if (!rest.empty() && rest.front() == '[') {
    const auto close = rest.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    proxy.host = std::string(rest.substr(1, close - 1));
    const auto after = rest.substr(close + 1);
    if (!after.empty()) {
      if (after.front() != ':') return std::nullopt;
      port_text = after.substr(1);
    }
  } else {
    const auto colon = rest.rfind(':');
    proxy.host = std::string(rest.substr(0, colon));
    if (colon != std::string_view::npos) port_text = rest.substr(colon + 1);
  }
  // Rejects an empty host, e.g. ":1080" or "[]".
  if (proxy.host.empty()) return std::nullopt;
  // 1080 applies when there is no port text, including "h:" with nothing after the colon.
  proxy.port = 1080;
  if (!port_text.empty()) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), value);
    // The whole text must be decimal digits between 1 and 65535, e.g. "0", "65536" and "80x" are
    // rejected. from_chars also refuses a sign.
    if (ec != std::errc() || end != port_text.data() + port_text.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    proxy.port = static_cast<std::uint16_t>(value);
  }
  return proxy;
}

ProxyDecision decide_proxy(const Settings& settings) {
  ProxyDecision decision;
  // The redacted URL is filled in even when the proxy is off, so callers can always log it.
  decision.loggable_url = redact_url_credentials(settings.proxy_url);
  if (!settings.proxy_enabled) return decision;
  // Any scheme other than socks5 produces only a warning and no proxy.
  if (!lower_ascii(settings.proxy_url).starts_with(kSocksScheme)) {
    decision.warning = "non-SOCKS proxy URLs are not applied to BitTorrent traffic by torvex";
    return decision;
  }
  decision.proxy = parse_socks5_url(settings.proxy_url);
  if (!decision.proxy) decision.warning = "malformed SOCKS proxy URL is not applied to BitTorrent traffic by torvex";
  return decision;
}

UploadPolicy upload_policy(const Settings& settings, bool allowed) {
  // Uploads need both the caller's permission and the user's setting. When uploads are off the
  // rate is 0, so the engine does not throttle.
  if (!allowed || !settings.upload_enabled) return {.uploads = false, .rate = 0};
  return {.uploads = true, .rate = kib_to_rate(settings.max_upload_kbps)};
}

void apply_upload_policy(lt::settings_pack& pack, const UploadPolicy& policy) {
  // Unchoke slots and the allowed-fast set cover every peer class, local peers included.
  const lt::settings_pack defaults = lt::default_settings();
  // A rate of 0 means no limit, so with uploads off only the zero slots below stop uploading.
  pack.set_int(lt::settings_pack::upload_rate_limit, engine_rate(policy.rate));
  // Writing the library defaults when uploads are on restores slots that an earlier pack may have
  // set to zero.
  pack.set_int(lt::settings_pack::unchoke_slots_limit,
               policy.uploads ? defaults.get_int(lt::settings_pack::unchoke_slots_limit) : 0);
  pack.set_int(lt::settings_pack::allowed_fast_set_size,
               policy.uploads ? defaults.get_int(lt::settings_pack::allowed_fast_set_size) : 0);
}

lt::settings_pack make_settings_pack(const Settings& settings, const NetworkOptions& network,
                                     const std::optional<SocksProxy>& proxy) {
  lt::settings_pack pack;
  const std::uint16_t port = settings.bt_port_persistent ? settings.bt_port : 0;
  std::string interfaces;
  for (const auto& host : network.listen_hosts) {
    if (!interfaces.empty()) interfaces += ',';
    interfaces += fmt::format("{}:{}", host, port);
  }
  pack.set_str(lt::settings_pack::listen_interfaces, interfaces);
  pack.set_bool(lt::settings_pack::enable_dht, false);
  // Local service discovery, UPnP and NAT-PMP are all switched by the one flag.
  pack.set_bool(lt::settings_pack::enable_lsd, network.local_discovery);
  pack.set_bool(lt::settings_pack::enable_upnp, network.local_discovery);
  pack.set_bool(lt::settings_pack::enable_natpmp, network.local_discovery);
  pack.set_int(lt::settings_pack::download_rate_limit, engine_rate(kib_to_rate(settings.max_download_kbps)));
  // The session starts with uploads governed by the user's setting alone.
  apply_upload_policy(pack, upload_policy(settings, true));
  if (proxy) {
    // A non-empty username selects SOCKS5 with authentication; the password may still be empty.
    const bool with_password = !proxy->username.empty();
    pack.set_int(lt::settings_pack::proxy_type,
                 with_password ? lt::settings_pack::socks5_pw : lt::settings_pack::socks5);
    pack.set_str(lt::settings_pack::proxy_hostname, proxy->host);
    pack.set_int(lt::settings_pack::proxy_port, proxy->port);
    pack.set_str(lt::settings_pack::proxy_username, proxy->username);
    pack.set_str(lt::settings_pack::proxy_password, proxy->password);
    // Host names are resolved through the proxy, and peer and tracker connections go through it
    // too.
    pack.set_bool(lt::settings_pack::proxy_hostnames, true);
    pack.set_bool(lt::settings_pack::proxy_peer_connections, true);
    pack.set_bool(lt::settings_pack::proxy_tracker_connections, true);
  }
  // Converting through uint32 lets the bit mask go into the pack's int setting with all its bits
  // kept.
  pack.set_int(lt::settings_pack::alert_mask, static_cast<int>(static_cast<std::uint32_t>(engine_alert_mask())));
  // Piece data for readers arrives as alerts: never let the queue drop them under load.
  pack.set_int(lt::settings_pack::alert_queue_size, 100000);
  // Pieces are picked by priority from the first request on: no random pieces first, which
  // would arrive before the pieces a reader waits for (their deadlines raise those).
  pack.set_int(lt::settings_pack::initial_picker_threshold, 0);
  return pack;
}

// Four categories: error, status, storage and piece progress.
lt::alert_category_t engine_alert_mask() {
  return lt::alert_category::error | lt::alert_category::status | lt::alert_category::storage |
         lt::alert_category::piece_progress;
}

}  // namespace core
