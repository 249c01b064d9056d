/*
 * Tests the JSON round trip of core::Settings: the writers to_pretty_json and to_compact_json, and
 * the readers from_json_text and from_json_value, which both take a defaults factory that pins
 * download_dir. Writer tests pin the exact output text, the escaping of strings and the float
 * formatting, and check that non-UTF-8 text is refused. Reader tests check that missing keys take
 * the defaults, that unknown keys of any shape are skipped, and that a positional array fills
 * fields in key order. They also check that each refusal yields one exact message, with a line and
 * column for the text form. The last test cuts a valid file at every length to show that no prefix
 * is accepted.
 */
#include "core/settings/settings.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

using core::Settings;

namespace {

// Defaults without the download-folder probe, so that results are the same everywhere.
Settings fixed_defaults() {
  // Starts from the constructor's values; only download_dir is overwritten, so every other
  // expected value in these tests is the constructor's.
  Settings s;
  s.download_dir = "/data/downloads";
  return s;
}

// fixed_defaults is passed as a callable, and the reader fills every key the text omits from what
// it returns, as the empty-object case shows.
base::Result<Settings> read(std::string_view text) { return Settings::from_json_text(text, fixed_defaults); }

// Turns a result into a comparable string so a failed assertion prints the reader's message;
// "<ok>" equals no expected error, so an accepted input fails any error comparison.
std::string error_of(const base::Result<Settings>& r) { return r.has_value() ? "<ok>" : r.error().message(); }

// The exact pretty output of fixed_defaults: two-space indent, keys in field order and no trailing
// newline. The array form reads fields positionally in this same order.
constexpr std::string_view kDefaultFile = R"({
  "api_key": "",
  "mpv_path": "",
  "buffer_size_mb": 32,
  "bt_port": 51413,
  "bt_port_persistent": true,
  "dht_enabled": true,
  "max_peer_connections": 100,
  "max_download_kbps": 0,
  "upload_enabled": true,
  "max_upload_kbps": 0,
  "seed_ratio_limit": 0.0,
  "upload_without_wifi": false,
  "proxy_enabled": false,
  "proxy_url": "",
  "download_dir": "/data/downloads",
  "theme": "auto",
  "image_throttle_ms": 200,
  "continue_seeding_after_playback": true,
  "auto_skip_intro_outro": false,
  "log_level": "info"
})";

}  // namespace

TEST(SettingsWriter, DefaultFileIsGoldenAndReadsBack) {
  const auto text = fixed_defaults().to_pretty_json();
  ASSERT_TRUE(text.has_value());
  // Byte-for-byte comparison, so any change to indentation, key order or number format breaks this
  // test.
  EXPECT_EQ(*text, kDefaultFile);
  auto back = read(*text);
  ASSERT_TRUE(back.has_value()) << error_of(back);
  // Compared with Settings' operator==, so every field must survive the write and read round trip.
  EXPECT_EQ(*back, fixed_defaults());

  const auto compact = fixed_defaults().to_compact_json();
  ASSERT_TRUE(compact.has_value());
  // The first 42 bytes show that the compact form keeps the same key order with nothing after ':'
  // or ','.
  EXPECT_EQ(compact->substr(0, 42), R"({"api_key":"","mpv_path":"","buffer_size_m)");
  // The default strings hold no space or newline, so any found here would come from the
  // formatting.
  EXPECT_EQ(compact->find_first_of(" \n"), std::string::npos);
  // Parsed with nlohmann::json, both forms give the same value, so they differ only in whitespace.
  EXPECT_EQ(nlohmann::json::parse(*compact), nlohmann::json::parse(*text));
}

TEST(SettingsWriter, EscapesTextsAndWritesShortestFloats) {
  Settings s = fixed_defaults();
  // Twelve bytes covering each escaping rule once: bare control bytes, quote, backslash, slash,
  // the named controls and non-ASCII bytes.
  s.api_key = std::string("\x01\"\\/\n\t\b\f\r\x1f\xc3\xa4", 12);
  s.seed_ratio_limit = 1.5f;
  auto text = s.to_compact_json();
  ASSERT_TRUE(text.has_value());
  EXPECT_NE(text->find(R"("api_key":"\u0001\"\\/\n\t\b\f\r\u001f)" "\xc3\xa4\""), std::string::npos) << *text;
  // 1.5f is exactly representable, so it is written as 1.5 with no float-to-double digits.
  EXPECT_NE(text->find(R"("seed_ratio_limit":1.5,)"), std::string::npos);
  auto back = read(*text);
  ASSERT_TRUE(back.has_value()) << error_of(back);
  EXPECT_EQ(*back, s);

  // Each float is written in its shortest form: whole values keep ".0", 0.1f is not widened to
  // 0.100000001..., large values use exponent form and infinity becomes null. The trailing ',' in
  // each search proves that nothing follows the number.
  for (const auto& [value, written] : {std::pair{2.0f, "2.0"}, {0.1f, "0.1"}, {1e20f, "1e20"},
                                       {std::numeric_limits<float>::infinity(), "null"}}) {
    s.seed_ratio_limit = value;
    EXPECT_NE(s.to_compact_json()->find(std::string("\"seed_ratio_limit\":") + written + ","), std::string::npos)
        << written;
  }
}

// Writing checks UTF-8 in every text field: a bad byte in download_dir fails with a path message,
// and a lone lead byte in api_key fails too.
TEST(SettingsWriter, RefusesTextsThatAreNotUtf8) {
  Settings s = fixed_defaults();
  s.download_dir = std::string("/data/\xff");
  EXPECT_EQ(s.to_pretty_json().error().message(), "path contains invalid UTF-8 characters");
  s = fixed_defaults();
  s.api_key = "\xc3";
  EXPECT_FALSE(s.to_pretty_json().has_value());
}

TEST(SettingsReader, AcceptsObjectsAndArraysWithDefaultsForMissingKeys) {
  // Whitespace around the object is allowed, and an empty object gives exactly the defaults.
  auto empty = read(" {} \n");
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(*empty, fixed_defaults());

  // Unknown keys are skipped whatever their value, including arrays, nested objects and null.
  auto port = read(R"({"bt_port": 6881, "unknown": [1, {"a": null}], "other": null, "x": {"y": [true]}})");
  ASSERT_TRUE(port.has_value()) << error_of(port);
  Settings expected = fixed_defaults();
  expected.bt_port = 6881;
  EXPECT_EQ(*port, expected);

  auto zero = read(R"({"bt_port": 0})");  // loading does not validate
  ASSERT_TRUE(zero.has_value());
  EXPECT_EQ(zero->bt_port, 0);

  // An array fills fields positionally from the first; the fields after the last element keep
  // their defaults.
  auto array = read(R"(["key", "/usr/bin/mpv", 64])");
  ASSERT_TRUE(array.has_value()) << error_of(array);
  expected = fixed_defaults();
  expected.api_key = "key";
  expected.mpv_path = "/usr/bin/mpv";
  expected.buffer_size_mb = 64;
  EXPECT_EQ(*array, expected);

  auto escapes = read(R"({"api_key": "a\"\\\/\u00e4\ud83c\udfac", "seed_ratio_limit": 2, "max_upload_kbps": 4294967295})");
  ASSERT_TRUE(escapes.has_value()) << error_of(escapes);
  EXPECT_EQ(escapes->api_key, "a\"\\/\xc3\xa4\xf0\x9f\x8e\xac");
  EXPECT_EQ(escapes->seed_ratio_limit, 2.0f);
  EXPECT_EQ(escapes->max_upload_kbps, 4294967295u);

  // 1e-999 underflows to 0 instead of being refused, while 1e999 for a known key is refused below.
  auto tiny = read(R"({"seed_ratio_limit": 1e-999, "x": -1e999})");  // an unknown key takes any number
  ASSERT_TRUE(tiny.has_value()) << error_of(tiny);
  EXPECT_EQ(tiny->seed_ratio_limit, 0.0f);
}

TEST(SettingsReader, RejectsTheWholeTextWithAPositionedError) {
  // Twenty values in field order plus one extra 1; the text reader reports the extra element as
  // trailing characters, and the value form reports an invalid length.
  const std::string twenty_one = "[\"\",\"\",32,51413,true,true,100,0,true,0,0.0,false,false,\"\",\"/d\",\"auto\",200,true,false,\"info\",1]";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"null", "invalid type: null, expected struct Settings at line 1 column 4"},
      {"\"x\"", "invalid type: string \"x\", expected struct Settings at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // a byte-order mark is not skipped
      {"{} x", "trailing characters at line 1 column 4"},
      {twenty_one, "trailing characters at line 1 column 92"},
      {R"({"api_key": null})", "invalid type: null, expected a string at line 1 column 16"},
      {R"({"download_dir": 5})", "invalid type: integer `5`, expected path string at line 1 column 18"},
      {R"({"dht_enabled": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 17"},
      {R"({"buffer_size_mb": 32.0})", "invalid type: floating point `32.0`, expected u32 at line 1 column 23"},
      {R"({"bt_port": 70000})", "invalid value: integer `70000`, expected u16 at line 1 column 17"},
      {R"({"bt_port": -1})", "invalid value: integer `-1`, expected u16 at line 1 column 14"},
      {R"({"image_throttle_ms": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 32"},
      {R"({"image_throttle_ms": 18446744073709551616})", "invalid type: floating point `1.8446744073709552e19`, expected u32 at line 1 column 42"},
      {R"({"theme": [1]})", "invalid type: sequence, expected a string at line 1 column 11"},
      {R"({"log_level": true})", "invalid type: boolean `true`, expected a string at line 1 column 18"},
      {R"({"seed_ratio_limit": "1"})", "invalid type: string \"1\", expected f32 at line 1 column 24"},
      {R"({"seed_ratio_limit": 1e39})", "invalid value: floating point `1e39`, expected a finite f32 at line 1 column 25"},
      {R"({"theme": "a", "theme": "b"})", "duplicate field `theme` at line 1 column 22"},
      {"{\n  \"bt_port\": true\n}", "invalid type: boolean `true`, expected u16 at line 2 column 17"},
      {R"({"bt_port": 1,})", "trailing comma at line 1 column 15"},
      {R"({"bt_port" 1})", "expected `:` at line 1 column 12"},
      {R"({"api_key":)", "EOF while parsing a value at line 1 column 11"},
      {R"({"x": [1, {"y":)", "EOF while parsing a value at line 1 column 15"},
      {R"({"api_key": "a)", "EOF while parsing a string at line 1 column 14"},
      {"{\"api_key\": \"a\nb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 15"},
      {R"({"api_key": "\ud800"})", "unexpected end of hex escape at line 1 column 20"},
      {R"({"x": )" + std::string(200, '['), "recursion limit exceeded at line 1 column 135"},
      {"{\"x\": tru}", "expected ident at line 1 column 7"},
      {R"({"seed_ratio_limit": 1e999})", "number out of range at line 1 column 26"},
      {"{\"api_key\": \"\xff\"}", "stream did not contain valid UTF-8"},
  };
  // In these cases a position is the line and the column of the last character read, 0 for empty
  // input; the UTF-8 failure carries no position.
  for (const auto& c : cases) EXPECT_EQ(error_of(read(c.text)), c.error) << c.text;
}

TEST(SettingsReader, ValueFormFollowsTheSameRules) {
  using nlohmann::json;
  // The value form takes already parsed JSON, so its messages have no position, but it applies the
  // same type and range rules.
  const auto value = [](const json& j) { return Settings::from_json_value(j, fixed_defaults); };
  auto ok = value(json::parse(R"({"theme": "dark", "junk": {"a": [1]}, "seed_ratio_limit": 1.5})"));
  ASSERT_TRUE(ok.has_value()) << error_of(ok);
  EXPECT_EQ(ok->theme, "dark");
  EXPECT_EQ(ok->seed_ratio_limit, 1.5f);
  EXPECT_EQ(ok->download_dir, "/data/downloads");

  // Two elements fill api_key and mpv_path only.
  auto array = value(json::array({"k", "m"}));
  ASSERT_TRUE(array.has_value());
  EXPECT_EQ(array->mpv_path, "m");

  struct Case {
    json input;
    std::string error;
  } cases[] = {
      {json(nullptr), "invalid type: null, expected struct Settings"},
      {json::parse(R"({"buffer_size_mb": 32.0})"), "invalid type: floating point `32.0`, expected u32"},
      {json::parse(R"({"max_peer_connections": -1})"), "invalid value: integer `-1`, expected u32"},
      {json::parse(R"({"api_key": null})"), "invalid type: null, expected a string"},
      {json::parse(R"({"seed_ratio_limit": 1e300})"), "invalid value: floating point `1e300`, expected a finite f32"},
      {json::array({"", "", 32, 51413, true, true, 100, 0, true, 0, 0.0, false, false, "", "/d", "auto", 200, true,
                    false, "info", 1}),
       "invalid length 21, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    auto r = value(c.input);
    // An accepted input maps to an empty string, which no expected message equals.
    EXPECT_EQ(r.has_value() ? "" : r.error().message(), c.error) << c.input.dump();
  }
  // The value form must refuse NaN; JSON text cannot express one, so only this form can receive
  // it.
  json nan_value = {{"seed_ratio_limit", std::nan("")}};
  EXPECT_FALSE(value(nan_value).has_value());
}

TEST(SettingsReader, EveryCutOfAValidFileIsRefused) {
  const std::string full = std::string(kDefaultFile).replace(kDefaultFile.find("\"\""), 2, "\"a\\u00e4\\\"\"");
  ASSERT_TRUE(read(full).has_value());
  // Every strict prefix must fail, from the empty text up to the one missing only the closing
  // brace.
  for (std::size_t n = 0; n < full.size(); ++n) {
    EXPECT_FALSE(read(std::string_view(full).substr(0, n)).has_value()) << n;
  }
}
