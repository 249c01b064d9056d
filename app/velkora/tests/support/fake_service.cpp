/*
 * Runs an HTTP server on loopback that records every request. Each request is answered from a
 * per-path queue of scripted replies if one is waiting, and otherwise from a small model of the
 * service. The model covers API keys, accounts with one-time codes, bearer tokens and their
 * rotation, paged groups, rate-limited anime search, torrent files and an update feed. One
 * background thread runs the io_context: accept_loop spawns serve_one per connection, which parses
 * one request, asks FakeService::answer, writes one response and closes. Tests call the setters
 * from their own thread, so the model's state is shared under mutex_. A separate process-wide set
 * collects every credential the fake handles.
 */
#include "app/velkora/tests/support/fake_service.hpp"

#include <algorithm>
#include <cctype>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace velkora_fake {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Function-local statics, so the secret set and its lock exist before first use from any test.
std::mutex& secrets_mutex() {
  static std::mutex m;
  return m;
}
std::set<std::string>& secrets() {
  static std::set<std::string> s;
  return s;
}

// Lowercases ASCII only. Each byte goes through unsigned char so that high bytes are not passed to
// tolower as negative values.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Decodes "%XX" when two hex digits follow; a '%' without them is copied as is. For example,
// "a%2Fb" gives "a/b", while a trailing "%4" stays literal. '+' becomes a space only when
// plus_as_space is set.
std::string percent_decode(std::string_view s, bool plus_as_space) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else if (plus_as_space && s[i] == '+') {
      out += ' ';
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits on '&' and then on the first '='. A pair without '=' maps to an empty value, and a
// repeated key keeps its last value.
std::map<std::string, std::string> parse_query(std::string_view query) {
  std::map<std::string, std::string> out;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    out[percent_decode(pair.substr(0, eq), true)] =
        eq == std::string_view::npos ? "" : percent_decode(pair.substr(eq + 1), true);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return out;
}

FakeReply json_reply(int status, const nlohmann::json& body) { return FakeReply{status, {}, body.dump()}; }

FakeReply unauthorized() { return json_reply(401, {{"error", "invalid or expired token"}}); }

}  // namespace

// Returns a copy under the lock, in the set's sorted order.
std::vector<std::string> all_secrets() {
  std::lock_guard lock(secrets_mutex());
  return {secrets().begin(), secrets().end()};
}

void note_secret(const std::string& secret) {
  std::lock_guard lock(secrets_mutex());
  secrets().insert(secret);
}

// Recorded header names are lowercased when parsed, so lowering the wanted name makes the lookup
// ignore case. The first match wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers)
    if (key == wanted) return value;
  return std::nullopt;
}

// Holds the asio objects behind a pointer, so the header need not include asio.
struct FakeService::Server {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

namespace {

// A body over 1 MiB, or any read error, drops the connection without recording a request. The
// target is split at the first '?' into path and query. Header names are stored lowercased for
// RecordedRequest::header.
asio::awaitable<void> serve_one(tcp::socket socket, std::function<FakeReply(RecordedRequest)> answer) {
  beast::flat_buffer buffer;
  http::request_parser<http::string_body> parser;
  parser.body_limit(1 << 20);
  boost::system::error_code ec;
  co_await http::async_read(socket, buffer, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) co_return;
  const auto& req = parser.get();
  RecordedRequest recorded;
  recorded.method = std::string(req.method_string());
  recorded.target = std::string(req.target());
  const auto q = recorded.target.find('?');
  recorded.path = recorded.target.substr(0, q);
  recorded.query = q == std::string::npos ? "" : recorded.target.substr(q + 1);
  for (const auto& field : req) recorded.headers.emplace_back(lower(std::string(field.name_string())), std::string(field.value()));
  recorded.body = req.body();
  const FakeReply reply = answer(std::move(recorded));
  // 11 is HTTP/1.1. Keep-alive is off, so each connection carries exactly one request.
  http::response<http::string_body> res{static_cast<http::status>(reply.status), 11};
  res.set(http::field::content_type, reply.content_type);
  for (const auto& [name, value] : reply.headers) res.set(name, value);
  res.keep_alive(false);
  res.body() = reply.body;
  res.prepare_payload();
  // Sends only the status line and headers, then waits on an hour-long timer so the body never
  // arrives. The wait ends when the destructor stops the io_context.
  if (reply.hang_after_head) {
    http::response_serializer<http::string_body> serializer(res);
    co_await http::async_write_header(socket, serializer, asio::redirect_error(asio::use_awaitable, ec));
    asio::steady_timer forever(socket.get_executor(), std::chrono::hours(1));
    co_await forever.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return;
  }
  co_await http::async_write(socket, res, asio::redirect_error(asio::use_awaitable, ec));
  // Shutting down the send side marks the end of the response for a client reading until close.
  socket.shutdown(tcp::socket::shutdown_send, ec);
}

// Runs until accept fails, as it does once the io_context stops. Each connection is served in its
// own detached coroutine, so a stalled reply does not block later connections.
asio::awaitable<void> accept_loop(tcp::acceptor& acceptor, std::function<FakeReply(RecordedRequest)> answer) {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    asio::co_spawn(acceptor.get_executor(), serve_one(std::move(socket), answer), asio::detached);
  }
}

}  // namespace

// Port 0 lets the system choose a free port, which is read back into port_. Binding and listening
// finish before the thread starts, so base_url is usable as soon as the constructor returns. The
// handler captures this, so the object must stay at one address while the server runs.
FakeService::FakeService(std::uint16_t port) : server_(std::make_unique<Server>()) {
  const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
  server_->acceptor.open(endpoint.protocol());
  server_->acceptor.set_option(tcp::acceptor::reuse_address(true));
  server_->acceptor.bind(endpoint);
  server_->acceptor.listen();
  port_ = server_->acceptor.local_endpoint().port();
  asio::co_spawn(server_->io, accept_loop(server_->acceptor, [this](RecordedRequest r) { return answer(r); }),
                 asio::detached);
  thread_ = std::thread([this] { server_->io.run(); });
}

// Stopping the io_context abandons pending reads, writes and hang timers, so join returns even
// with a hung reply outstanding.
FakeService::~FakeService() {
  server_->io.stop();
  thread_.join();
}

std::string FakeService::base_url() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<RecordedRequest> FakeService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

std::vector<RecordedRequest> FakeService::requests_to(std::string_view path) const {
  std::lock_guard lock(mutex_);
  std::vector<RecordedRequest> out;
  for (const auto& r : requests_)
    if (r.path == path) out.push_back(r);
  return out;
}

void FakeService::clear_requests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

// Replies for one path are served first in, first out, one per request, before the model is
// consulted.
void FakeService::script(std::string path, FakeReply reply) {
  std::lock_guard lock(mutex_);
  scripted_[std::move(path)].push_back(std::move(reply));
}

// The secret is noted under its own lock before mutex_ is taken; the two locks are never held
// together here.
void FakeService::add_api_key(std::string key) {
  note_secret(key);
  std::lock_guard lock(mutex_);
  api_keys_.insert(std::move(key));
}

void FakeService::add_account(std::string login, std::string password, std::optional<std::string> totp) {
  note_secret(password);
  std::lock_guard lock(mutex_);
  accounts_[std::move(login)] = Account{std::move(password), std::move(totp)};
}

void FakeService::add_token(std::string token) {
  note_secret(token);
  std::lock_guard lock(mutex_);
  tokens_.insert(std::move(token));
}

// Clears every valid token, including ones the fake issued itself, so any stored bearer draws a
// 401.
void FakeService::expire_tokens() {
  std::lock_guard lock(mutex_);
  tokens_.clear();
}

void FakeService::rotate_on_next_ok() {
  std::lock_guard lock(mutex_);
  rotate_next_ = true;
}

void FakeService::set_groups(std::vector<nlohmann::json> groups) {
  std::lock_guard lock(mutex_);
  groups_ = std::move(groups);
}

// The next count anime searches are answered with 429, naming the given number of seconds.
void FakeService::rate_limit_anime(std::uint64_t seconds, int count) {
  std::lock_guard lock(mutex_);
  rate_limit_seconds_ = seconds;
  rate_limited_left_ = count;
}

void FakeService::add_torrent(std::string id, std::string bytes) {
  std::lock_guard lock(mutex_);
  torrents_[std::move(id)] = std::move(bytes);
}

void FakeService::set_update_feed(std::string body) {
  std::lock_guard lock(mutex_);
  update_feed_ = std::move(body);
}

bool FakeService::token_valid(const std::string& token) const {
  std::lock_guard lock(mutex_);
  return tokens_.contains(token);
}

// Every request is recorded, even when the reply is scripted. Scripted replies skip the model
// entirely, so they neither check tokens nor trigger rotation.
FakeReply FakeService::answer(const RecordedRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request);
  if (auto it = scripted_.find(request.path); it != scripted_.end() && !it->second.empty()) {
    FakeReply reply = std::move(it->second.front());
    it->second.pop_front();
    return reply;
  }
  return model_reply(request);
}

// Called with mutex_ held.
std::string FakeService::issue_token() {
  // The counter keeps tokens distinct within one instance, and the object address in hex keeps
  // them distinct between instances.
  std::string token = fmt::format("fake-bearer-{:08x}-{:016x}", ++issued_, reinterpret_cast<std::uintptr_t>(this));
  note_secret(token);
  tokens_.insert(token);
  return token;
}

// Rotation is one-shot: only the next successful reply gets a fresh token header.
void FakeService::add_rotation(FakeReply& reply) {
  if (!rotate_next_) return;
  rotate_next_ = false;
  reply.headers.emplace_back("x-new-token", issue_token());
}

// Routes on method and path; anything else gets a JSON 404. The search route echoes the posted
// filter back as "filter", or null when the body is not JSON.
FakeReply FakeService::model_reply(const RecordedRequest& r) {
  if (r.method == "POST" && r.path == "/api/v1/auth/token") return token_exchange(r);
  if (r.method == "POST" && r.path == "/api/v1/auth/login") return login(r);
  if (r.method == "GET" && r.path == "/api/v1/anime/search") return anime_search(r);
  if (r.method == "GET" && r.path == "/api/v1/groups") return groups(r);
  if (r.method == "POST" && r.path == "/api/v1/torrents/search")
    return bearer(r, [&] {
      const auto filter = nlohmann::json::parse(r.body, nullptr, false);
      return json_reply(200, {{"torrents", nlohmann::json::array({{{"id", 1}, {"title", "Fake release"}}})},
                              {"total", 1},
                              {"filter", filter.is_discarded() ? nlohmann::json() : filter}});
    });
  if (r.method == "GET" && r.path == "/download/updates.json") return FakeReply{200, {}, update_feed_};
  // The id is what lies between the 10-byte "/torrents/" prefix and the 8-byte ".torrent" suffix,
  // percent-decoded without treating '+' as a space.
  if (r.method == "GET" && r.path.starts_with("/torrents/") && r.path.ends_with(".torrent")) {
    const std::string id = percent_decode(r.path.substr(10, r.path.size() - 10 - 8), false);
    const auto it = torrents_.find(id);
    if (it == torrents_.end()) return json_reply(404, {{"error", "no such torrent"}});
    return FakeReply{200, {}, it->second, "application/x-bittorrent"};
  }
  return json_reply(404, {{"error", "not found"}});
}

FakeReply FakeService::token_exchange(const RecordedRequest& r) {
  const auto auth = r.header("authorization");
  // Header values lose their trailing blanks on the way (HTTP strips them); keys compare so.
  const auto known = [&](const std::string& key) {
    return std::any_of(api_keys_.begin(), api_keys_.end(), [&](const std::string& k) {
      return k.substr(0, k.find_last_not_of(" \t") + 1) == key;
    });
  };
  // The 7-byte "ApiKey " prefix is stripped before the comparison. A missing or unknown key gets
  // 401 with a "message" field, which the client's error formatting reads.
  if (!auth || !auth->starts_with("ApiKey ") || !known(auth->substr(7)))
    return json_reply(401, {{"message", "invalid api key"}});
  return json_reply(200, {{"token", issue_token()}});
}

// Answers 400 unless the body is an object with string login and password, and 401 for an unknown
// login or a wrong password. An account with a code needs that exact string, and each code is
// accepted only once. A successful login always gets a new token, and a new API key only when
// "new_api_key" is true.
FakeReply FakeService::login(const RecordedRequest& r) {
  const auto body = nlohmann::json::parse(r.body, nullptr, false);
  if (!body.is_object() || !body.value("login", nlohmann::json()).is_string() ||
      !body.value("password", nlohmann::json()).is_string())
    return json_reply(400, {{"error", "login and password are required"}});
  const auto it = accounts_.find(body["login"].get<std::string>());
  if (it == accounts_.end() || it->second.password != body["password"].get<std::string>())
    return json_reply(401, {{"error", "invalid credentials"}});
  Account& account = it->second;
  if (account.totp) {
    const auto code = body.value("totp_code", nlohmann::json());
    if (!code.is_string() || code.get<std::string>() != *account.totp || account.totp_used)
      return json_reply(401, {{"error", "one-time code required or invalid"}});
    account.totp_used = true;
  }
  nlohmann::json reply = {{"token", issue_token()}};
  if (body.value("new_api_key", false)) {
    std::string key = fmt::format("fake-api-key-{:08x}-{:x}", ++issued_, reinterpret_cast<std::uintptr_t>(this));
    note_secret(key);
    api_keys_.insert(key);
    reply["api_key"] = key;
  }
  return json_reply(200, reply);
}

FakeReply FakeService::anime_search(const RecordedRequest& r) {
  // The rate limit is checked before authorization, so the queued 429s are served whatever token
  // is sent.
  if (rate_limited_left_ > 0) {
    --rate_limited_left_;
    return json_reply(429, {{"error", fmt::format("Too many requests. Retry in {} seconds.", rate_limit_seconds_)}});
  }
  const auto auth = r.header("authorization");
  // A missing authorization header is let through; a header that is present must carry a valid
  // bearer token.
  if (auth && (!auth->starts_with("Bearer ") || !tokens_.contains(auth->substr(7)))) return unauthorized();
  const auto query = parse_query(r.query);
  FakeReply reply = json_reply(200, {{"data", nlohmann::json::array({{{"title", query.count("q") ? query.at("q") : ""},
                                                                       {"poster", "/posters/1.jpg"}}})},
                                     {"limit", query.count("limit") ? query.at("limit") : ""}});
  add_rotation(reply);
  return reply;
}

// Requires a valid bearer token. Rotation is added only to the success reply built by ok.
FakeReply FakeService::bearer(const RecordedRequest& r, const std::function<FakeReply()>& ok) {
  const auto auth = r.header("authorization");
  if (!auth || !auth->starts_with("Bearer ") || !tokens_.contains(auth->substr(7))) return unauthorized();
  FakeReply reply = ok();
  add_rotation(reply);
  return reply;
}

FakeReply FakeService::groups(const RecordedRequest& r) {
  return bearer(r, [&] {
    const auto query = parse_query(r.query);
    // Page defaults to 1 and per_page to 100, with at least 1 per page. With 250 groups at 100 per
    // page, total_pages is 3 and page 3 holds items 200 to 249. A page past the end gets an empty
    // array.
    const std::size_t page = query.count("page") ? std::stoul(query.at("page")) : 1;
    const std::size_t per_page = query.count("per_page") ? std::max<std::size_t>(1, std::stoul(query.at("per_page"))) : 100;
    const std::size_t total_pages = (groups_.size() + per_page - 1) / per_page;
    nlohmann::json page_groups = nlohmann::json::array();
    for (std::size_t i = (page - 1) * per_page; i < std::min(groups_.size(), page * per_page); ++i)
      page_groups.push_back(groups_[i]);
    return json_reply(200, {{"groups", page_groups}, {"total_pages", total_pages}, {"page", page}});
  });
}

}  // namespace velkora_fake
