// How the user's settings become the engine session's settings: rates, proxy, listen port,
// upload policy. Pure functions; creating the session and logging are the engine's job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <libtorrent/alert.hpp>
#include <libtorrent/settings_pack.hpp>

#include "core/settings/settings.hpp"

namespace core {

// A KiB/s setting as bytes per second: 0 stays 0 (no limit); the product is capped at
// 4294967295, never wrapped.
std::uint32_t kib_to_rate(std::uint32_t kib_per_second);

// A bytes-per-second rate as the engine's (signed int) setting: clamped, never overflowed.
int engine_rate(std::uint32_t bytes_per_second);

// A SOCKS5 proxy split into what the engine takes.
struct SocksProxy {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string password;
};

// What the proxy settings ask for: a proxy, nothing, or a warning (with the URL made safe to
// log: credentials removed).
struct ProxyDecision {
  std::optional<SocksProxy> proxy;
  std::optional<std::string> warning;
  std::string loggable_url;
};
ProxyDecision decide_proxy(const Settings& settings);

// Parses "socks5://[user[:password]@]host:port" (scheme in any letter case; host may be an
// IPv6 address in brackets).
std::optional<SocksProxy> parse_socks5_url(const std::string& url);

// The URL with any "user:password@" part replaced by "***@".
std::string redact_url_credentials(const std::string& url);

// Uploading as the engine runs it. With uploads off nobody is unchoked and no piece is
// offered as allowed-fast, so nothing is uploaded while downloads run unthrottled (a tiny
// upload limit would also throttle our own piece requests).
struct UploadPolicy {
  bool uploads = true;
  std::uint32_t rate = 0;  // bytes per second, 0 = no limit
};
UploadPolicy upload_policy(const Settings& settings, bool allowed);
void apply_upload_policy(lt::settings_pack& pack, const UploadPolicy& policy);

// Where and how the session listens, beyond what the settings say. Tests bind loopback only
// and switch local discovery off.
struct NetworkOptions {
  std::vector<std::string> listen_hosts = {"0.0.0.0", "[::]"};
  bool local_discovery = true;  // LSD, UPnP and NAT-PMP
};

// The session's settings for `settings`. The engine's own DHT is always off (our node finds
// peers); without a fixed port the session listens on an ephemeral one.
lt::settings_pack make_settings_pack(const Settings& settings, const NetworkOptions& network,
                                     const std::optional<SocksProxy>& proxy);

// The alerts the engine needs: status, errors, storage and finished pieces.
lt::alert_category_t engine_alert_mask();

}  // namespace core
