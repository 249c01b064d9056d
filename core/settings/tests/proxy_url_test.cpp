#include "core/settings/proxy_url.hpp"
#include "core/settings/settings.hpp"

#include <gtest/gtest.h>

TEST(SettingsValidate, ChecksPortThenTheProxyPair) {
  struct Case {
    std::uint16_t port;
    bool proxy_enabled;
    std::string proxy_url;
    std::string error;  // empty: valid
  } cases[] = {
      {0, true, "nonsense", "bt_port must be > 0"},
      {51413, false, "nonsense", ""},
      {51413, true, "", "proxy enabled but proxy_url is empty"},
      {51413, true, "socks5://127.0.0.1:1080", ""},
      {51413, true, "http://proxy:3128", ""},
      {51413, true, "HTTPS://proxy", ""},
      {51413, true, "http://user:secret@proxy:3128/", ""},
      {51413, true, "socks4://host", "unsupported proxy scheme: socks4"},
      {51413, true, "localhost:1080", "unsupported proxy scheme: localhost"},
      {51413, true, "127.0.0.1:1080", "proxy_url is not a valid URL"},
      {51413, true, "soc ks5://host", "proxy_url is not a valid URL"},
      {51413, true, "   ", "proxy_url is not a valid URL"},
      {51413, true, "http://", "proxy_url is not a valid URL"},
      {51413, true, "http://proxy:99999", "proxy_url is not a valid URL"},
  };
  for (const auto& c : cases) {
    core::Settings s;
    s.bt_port = c.port;
    s.proxy_enabled = c.proxy_enabled;
    s.proxy_url = c.proxy_url;
    auto r = s.validate();
    EXPECT_EQ(r.has_value() ? "" : r.error().message(), c.error) << c.proxy_url;
  }
}

TEST(AbsoluteUrl, SchemeOrTheParsersFailure) {
  struct Case {
    std::string_view input;
    std::string_view result;  // the scheme, or the failure
  } cases[] = {
      {"  SOCKS5://h:1080\n", "socks5"},
      {"ht\ttp://host", "http"},                       // tabs and newlines are removed
      {"http://[::1]:8080", "http"},
      {"http://@host", "http"},
      {"http:\\\\host", "http"},
      {"socks5://", "socks5"},                          // a non-special scheme may have no host
      {"mailto:someone", "mailto"},
      {"127.0.0.1:1080", "relative URL without a base"},
      {"1http://h", "relative URL without a base"},
      {"http//host", "relative URL without a base"},
      {"http://user@", "invalid credentials"},
      {"https://:443", "empty host"},
      {"http://h:12x", "invalid port number"},
      {"socks5://h:65536", "invalid port number"},
      {"http://exa mple.com", "invalid domain character"},
      {"http://a%25b", "invalid domain character"},
      {"http://1.2.3.256", "invalid IPv4 address"},
      {"http://1.2.3.4.5", "invalid IPv4 address"},
      {"http://0x7f.1", "http"},
      {"http://host.09", "invalid IPv4 address"},
      {"socks5://a b", "invalid host character"},
      {"http://[::1", "invalid IPv6 address"},
  };
  for (const auto& c : cases) {
    auto r = core::parse_absolute_url_scheme(c.input);
    EXPECT_EQ(r.has_value() ? *r : r.error().message(), c.result) << c.input;
  }
}

TEST(AbsoluteUrl, RedactsCredentialsOnly) {
  EXPECT_EQ(core::redact_url_credentials("socks5://user:pw@host:1080/x@y"), "socks5://***@host:1080/x@y");
  EXPECT_EQ(core::redact_url_credentials("http://proxy:3128"), "http://proxy:3128");
  EXPECT_EQ(core::redact_url_credentials("user:pw@host:1080"), "***@host:1080");
}
