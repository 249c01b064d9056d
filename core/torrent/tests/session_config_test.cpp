#include "core/torrent/session_config.hpp"

#include <gtest/gtest.h>

namespace core {
namespace {

TEST(Rates, KibPerSecondToBytesIsCappedAndClampedForTheEngine) {
  struct Case {
    std::uint32_t kib;
    std::uint32_t bytes;
    int engine;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 1024, 1024},
      {2097151, 2147482624u, 2147482624},
      {2097152, 2147483648u, 2147483647},  // beyond the engine's int: clamped
      {4194303, 4294966272u, 2147483647},
      {4194304, 4294967295u, 2147483647},
      {4294967295u, 4294967295u, 2147483647},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(kib_to_rate(c.kib), c.bytes) << c.kib;
    EXPECT_EQ(engine_rate(kib_to_rate(c.kib)), c.engine) << c.kib;
  }
}

TEST(Proxy, OnlySocks5UrlsAreAppliedAndCredentialsNeverLogged) {
  struct Case {
    bool enabled;
    std::string url;
    bool applied;
    bool warned;
    std::string host;
    int port;
    std::string loggable;
  };
  const Case cases[] = {
      {true, "SOCKS5://10.0.0.1:1080", true, false, "10.0.0.1", 1080, "SOCKS5://10.0.0.1:1080"},
      {true, "socks5://u:secret@proxy.lan:9050", true, false, "proxy.lan", 9050, "socks5://***@proxy.lan:9050"},
      {true, "socks5://[::1]:1081", true, false, "::1", 1081, "socks5://[::1]:1081"},
      {true, "http://proxy:3128", false, true, "", 0, "http://proxy:3128"},
      {true, "socks5h://proxy:1080", false, true, "", 0, "socks5h://proxy:1080"},
      {true, "", false, true, "", 0, ""},
      {true, "socks5://host:99999", false, true, "", 0, "socks5://host:99999"},
      {false, "socks5://10.0.0.1:1080", false, false, "", 0, "socks5://10.0.0.1:1080"},
      {false, "http://a:b@proxy:1", false, false, "", 0, "http://***@proxy:1"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.proxy_enabled = c.enabled;
    s.proxy_url = c.url;
    const auto d = decide_proxy(s);
    EXPECT_EQ(d.proxy.has_value(), c.applied) << c.url;
    EXPECT_EQ(d.warning.has_value(), c.warned) << c.url;
    EXPECT_EQ(d.loggable_url, c.loggable) << c.url;
    if (d.proxy) {
      EXPECT_EQ(d.proxy->host, c.host);
      EXPECT_EQ(d.proxy->port, c.port);
    }
  }
  EXPECT_EQ(*decide_proxy({.proxy_enabled = true, .proxy_url = "http://x"}).warning,
            "non-SOCKS proxy URLs are not applied to BitTorrent traffic by torvex");
  const auto with_user = parse_socks5_url("socks5://u:secret@proxy.lan:9050");
  EXPECT_EQ(with_user->username, "u");
  EXPECT_EQ(with_user->password, "secret");
}

TEST(SettingsPack, FollowsTheSettings) {
  struct Case {
    bool upload_enabled;
    std::uint32_t max_up;
    std::uint32_t max_down;
    bool persistent;
    std::uint16_t port;
    int up_limit, unchoke, fast, down_limit;
    std::string listen;
  };
  const lt::settings_pack defaults = lt::default_settings();
  const int unchoke = defaults.get_int(lt::settings_pack::unchoke_slots_limit);
  const int fast = defaults.get_int(lt::settings_pack::allowed_fast_set_size);
  const Case cases[] = {
      {true, 0, 0, true, 65535, 0, unchoke, fast, 0, "127.0.0.1:65535"},
      {true, 100, 4194303, false, 51413, 102400, unchoke, fast, 2147483647, "127.0.0.1:0"},
      // Uploading off: nobody unchoked, nothing offered; no throttle on our own requests.
      {false, 100, 10, true, 6881, 0, 0, 0, 10240, "127.0.0.1:6881"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.upload_enabled = c.upload_enabled;
    s.max_upload_kbps = c.max_up;
    s.max_download_kbps = c.max_down;
    s.bt_port_persistent = c.persistent;
    s.bt_port = c.port;
    const auto pack = make_settings_pack(s, {.listen_hosts = {"127.0.0.1"}, .local_discovery = false}, std::nullopt);
    EXPECT_EQ(pack.get_int(lt::settings_pack::upload_rate_limit), c.up_limit);
    EXPECT_EQ(pack.get_int(lt::settings_pack::unchoke_slots_limit), c.unchoke);
    EXPECT_EQ(pack.get_int(lt::settings_pack::allowed_fast_set_size), c.fast);
    EXPECT_EQ(pack.get_int(lt::settings_pack::download_rate_limit), c.down_limit);
    EXPECT_EQ(pack.get_str(lt::settings_pack::listen_interfaces), c.listen);
    EXPECT_FALSE(pack.get_bool(lt::settings_pack::enable_dht));
    EXPECT_FALSE(pack.get_bool(lt::settings_pack::enable_lsd));
  }
}

TEST(UploadPolicy, UploadsOnlyWhenAllowedAndEnabled) {
  struct Case {
    bool enabled;
    bool allowed;
    std::uint32_t kbps;
    bool uploads;
    std::uint32_t rate;
  };
  const Case cases[] = {
      {true, false, 50, false, 0},
      {false, true, 50, false, 0},
      {true, true, 0, true, 0},
      {true, true, 50, true, 51200},
  };
  for (const auto& c : cases) {
    Settings s;
    s.upload_enabled = c.enabled;
    s.max_upload_kbps = c.kbps;
    const auto p = upload_policy(s, c.allowed);
    EXPECT_EQ(p.uploads, c.uploads);
    EXPECT_EQ(p.rate, c.rate);
  }
}

TEST(SettingsPack, SocksProxyCoversPeersTrackersAndHostNames) {
  const auto pack = make_settings_pack(Settings{}, {}, SocksProxy{"proxy.lan", 9050, "u", "p"});
  EXPECT_EQ(pack.get_int(lt::settings_pack::proxy_type), lt::settings_pack::socks5_pw);
  EXPECT_EQ(pack.get_str(lt::settings_pack::proxy_hostname), "proxy.lan");
  EXPECT_EQ(pack.get_int(lt::settings_pack::proxy_port), 9050);
  EXPECT_TRUE(pack.get_bool(lt::settings_pack::proxy_peer_connections));
  EXPECT_TRUE(pack.get_bool(lt::settings_pack::proxy_tracker_connections));
  EXPECT_TRUE(pack.get_bool(lt::settings_pack::proxy_hostnames));
  EXPECT_EQ(make_settings_pack(Settings{}, {}, std::nullopt).get_int(lt::settings_pack::proxy_type),
            lt::settings_pack::none);
}

}  // namespace
}  // namespace core
