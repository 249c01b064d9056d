// A fake of the service for tests and for trying the program by hand, on 127.0.0.1 only. It
// records every request (method, target, headers, body) and answers scripted replies first,
// then from a small model: API keys and accounts with one-time codes, tokens that expire and
// rotate, paged groups, torrent search, anime search with rate limits, .torrent files and the
// update feed. Every secret it hands out or is given is listed for the tests' log property.
//
// By hand: fake_velkora_service --port N [--torrent ID=FILE]... prints its base URL and the
// demo credentials, then serves until interrupted.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace velkora_fake {

struct RecordedRequest {
  std::string method;
  std::string target;  // path and query as received
  std::string path;    // target without the query, still percent-encoded
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

struct FakeReply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string content_type = "application/json";
  // Sends the head (announcing the body's length) and then nothing until the fake stops.
  bool hang_after_head = false;
};

// Every secret any fake handed out or was given in this process (keys, tokens, passwords).
std::vector<std::string> all_secrets();
void note_secret(const std::string& secret);

class FakeService {
 public:
  // Listens on 127.0.0.1:`port` (0: a port the system picks) and serves on its own thread.
  explicit FakeService(std::uint16_t port = 0);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  std::uint16_t port() const { return port_; }
  std::string base_url() const;

  // Requests received so far, in order.
  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();

  // The next request whose path equals `path` gets `reply` (replies queue per path).
  void script(std::string path, FakeReply reply);

  // The model.
  void add_api_key(std::string key);
  // A login; with `totp` set, logins must bring that code, each code working once.
  void add_account(std::string login, std::string password, std::optional<std::string> totp = {});
  // Makes a token valid without an exchange (as if issued earlier).
  void add_token(std::string token);
  // Every token issued so far stops working (requests with them get 401).
  void expire_tokens();
  // The next successful bearer or anime reply carries a fresh token in "x-new-token".
  void rotate_on_next_ok();
  void set_groups(std::vector<nlohmann::json> groups);
  // The next `count` anime searches answer 429 naming `seconds`.
  void rate_limit_anime(std::uint64_t seconds, int count = 1);
  void add_torrent(std::string id, std::string bytes);
  void set_update_feed(std::string body);

  // Whether `token` is currently accepted.
  bool token_valid(const std::string& token) const;

 private:
  FakeReply answer(const RecordedRequest& request);
  FakeReply model_reply(const RecordedRequest& request);
  FakeReply token_exchange(const RecordedRequest& request);
  FakeReply login(const RecordedRequest& request);
  FakeReply anime_search(const RecordedRequest& request);
  FakeReply bearer(const RecordedRequest& request, const std::function<FakeReply()>& ok);
  FakeReply groups(const RecordedRequest& request);
  std::string issue_token();
  void add_rotation(FakeReply& reply);

  struct Account {
    std::string password;
    std::optional<std::string> totp;
    bool totp_used = false;
  };

  struct Server;
  std::unique_ptr<Server> server_;
  std::uint16_t port_ = 0;
  std::thread thread_;

  mutable std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::map<std::string, std::deque<FakeReply>> scripted_;
  std::set<std::string> api_keys_;
  std::map<std::string, Account> accounts_;
  std::set<std::string> tokens_;
  bool rotate_next_ = false;
  std::vector<nlohmann::json> groups_;
  std::uint64_t rate_limit_seconds_ = 0;
  int rate_limited_left_ = 0;
  std::map<std::string, std::string> torrents_;
  std::string update_feed_ = R"({"version":"0.2.8"})";
  std::uint64_t issued_ = 0;
};

}  // namespace velkora_fake
