/*
 * Runs HTTP requests with libcurl's multi interface on one background thread. send checks the
 * headers, queues a Job in pending_ under mutex_ and wakes the thread. run configures queued jobs
 * and adds their easy handles, then drives the transfers. For each finished job it calls finish,
 * which sets the awaited result, and then frees the job. The destructor stops the loop, and any
 * job still queued or running fails with a shutdown error.
 */
#include "app/velkora/http_transport.hpp"

#include <algorithm>
#include <cctype>
#include <unordered_map>

#include <curl/curl.h>
#include <fmt/format.h>

#include "app/velkora/http_status.hpp"
#include "base/async.hpp"

namespace app::velkora {

namespace {

using Clock = std::chrono::steady_clock;

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// Trims spaces and tabs at both ends and CR and LF at the end, so "  text/html\r\n" becomes
// "text/html".
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

void global_init() {
  // The function-local static runs curl_global_init once per process however many transports are
  // built, and C++ makes that first initialisation thread-safe.
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

}  // namespace

// One request's state. It is owned by pending_ until the loop takes it, then by the active map,
// and its easy handle's callbacks point to it until it finishes.
struct HttpTransport::Job {
  HttpRequest request;
  base::OneShot<base::Result<HttpResponse>> result;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  char error_buffer[CURL_ERROR_SIZE] = {};
  Clock::time_point start = Clock::now();
  HttpResponse response;
  bool location_seen = false;  // in the current head
  bool head_done = false;      // a final head has arrived
  bool stopped_at_head = false;
  bool body_too_large = false;

  ~Job() {
    if (easy) curl_easy_cleanup(easy);
    if (header_list) curl_slist_free_all(header_list);
  }

  // A 3xx counts as a redirect only when following is on and the head carried a Location, so a 304
  // without one is the final head.
  bool follows(long status) const {
    return request.follow_redirects && status >= 300 && status <= 399 && location_seen;
  }

  base::Error transfer_error(CURLcode code) const {
    // The error buffer's detail is preferred. When the buffer is empty, the message holds curl's
    // text for the code twice.
    const std::string_view detail = error_buffer[0] ? std::string_view(error_buffer) : curl_easy_strerror(code);
    return base::Error(fmt::format("{} ({})", detail, curl_easy_strerror(code)));
  }

  // libcurl calls this for every header line, including status lines and blank lines. A status
  // line starts a new head, so the headers of 1xx heads and followed redirects are dropped.
  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self) {
    auto* job = static_cast<Job*>(self);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {  // a new head (after 1xx or a redirect)
      job->response.headers.clear();
      job->location_seen = false;
      job->head_done = false;
      return n;
    }
    if (trim_ascii(line).empty()) {
      long status = 0;
      curl_easy_getinfo(job->easy, CURLINFO_RESPONSE_CODE, &status);
      // A blank line ends a head. Heads below 200 and redirects that will be followed are skipped;
      // the first other head sets the status and the head time.
      if (status >= 200 && !job->follows(status)) {
        job->head_done = true;
        job->response.status = status;
        job->response.head_elapsed = Clock::now() - job->start;
        if (job->request.skip_body_on_error_status && !is_success(status)) {
          job->stopped_at_head = true;
          return 0;  // ends the transfer before any byte of the body is read
        }
      }
      return n;
    }
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return n;
    std::string name(trim_ascii(line.substr(0, colon)));
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (name == "location") job->location_seen = true;
    // At most 200 headers are kept; later ones are dropped, though a Location among them still
    // counts.
    if (job->response.headers.size() < 200)
      job->response.headers.emplace_back(std::move(name), std::string(trim_ascii(line.substr(colon + 1))));
    return n;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self) {
    auto* job = static_cast<Job*>(self);
    const std::size_t n = size * count;
    // Returning 0 aborts the transfer, so the body never exceeds the limit. With a limit of 1000
    // and 900 bytes held, a 200-byte chunk is refused.
    if (job->response.body.size() + n > job->request.max_body_bytes) {
      job->body_too_large = true;
      return 0;
    }
    job->response.body.append(data, n);
    return n;
  }

  void finish(CURLcode code) {
    // With no final head the whole send fails. Otherwise the reply is delivered with its status,
    // and a later failure becomes body_error, except for the deliberate stop at the head.
    if (!head_done) {
      result.set(transfer_error(code));
      return;
    }
    if (stopped_at_head) {
      response.body.clear();
    } else if (body_too_large) {
      response.body_error = base::Error(fmt::format("reply body exceeds {} bytes", request.max_body_bytes));
    } else if (code != CURLE_OK) {
      response.body_error = transfer_error(code);
    }
    result.set(std::move(response));
  }
};

std::optional<std::string> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (iequals(key, name)) return value;
  return std::nullopt;
}

// A name must be non-empty and free of control bytes, spaces, bytes 0x7F or above, and colons. A
// value may hold tab but no other control byte, so a CR or LF cannot end the header line early.
base::Result<void> check_header(std::string_view name, std::string_view value) {
  const auto bad_name = std::any_of(name.begin(), name.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return b <= 0x20 || b >= 0x7F || c == ':';
  });
  const auto bad_value = std::any_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && c != '\t') || b == 0x7F;
  });
  if (name.empty() || bad_name) return base::Error("invalid header name");
  if (bad_value) return base::Error(fmt::format("the value of header {} holds a control character", name));
  return base::ok();
}

// curl is initialised before the multi handle is made, and the thread starts last because run
// reads multi_ and limits_.
HttpTransport::HttpTransport(TransportLimits limits) : limits_(limits) {
  global_init();
  multi_ = curl_multi_init();
  thread_ = std::thread([this] { run(); });
}

HttpTransport::~HttpTransport() {
  {
    std::lock_guard lock(mutex_);
    // stopping_ is set under the lock so run sees it at its next check. wake breaks the poll, and
    // the join must finish before curl_multi_cleanup because the thread uses the multi handle.
    stopping_ = true;
  }
  wake();
  thread_.join();
  curl_multi_cleanup(static_cast<CURLM*>(multi_));
}

void HttpTransport::wake() { curl_multi_wakeup(static_cast<CURLM*>(multi_)); }

asio::awaitable<base::Result<HttpResponse>> HttpTransport::send(HttpRequest request) {
  auto job = std::make_unique<Job>();
  for (const auto& [name, value] : request.headers)
    if (auto checked = check_header(name, value); !checked) co_return std::move(checked).error();
  if (auto checked = check_header("User-Agent", request.user_agent); !checked)
    co_return std::move(checked).error();
  job->request = std::move(request);
  // The awaited result is taken before the job is queued, since the transport thread may finish
  // and free the job.
  auto result = job->result;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) co_return base::Error("the HTTP client is shutting down");
    pending_.push_back(std::move(job));
  }
  wake();
  co_return co_await result.wait();
}

namespace {

void configure(HttpTransport::Job& job, const TransportLimits& limits);

}  // namespace

void HttpTransport::run() {
  auto* multi = static_cast<CURLM*>(multi_);
  std::unordered_map<CURL*, std::unique_ptr<Job>> active;
  for (;;) {
    std::vector<std::unique_ptr<Job>> incoming;
    {
      std::lock_guard lock(mutex_);
      if (stopping_) break;
      incoming.swap(pending_);
    }
    for (auto& job : incoming) {
      configure(*job, limits_);
      // A job whose handle could not be made or added fails at once and is freed with incoming at
      // the end of the iteration.
      if (!job->easy || curl_multi_add_handle(multi, job->easy) != CURLM_OK) {
        job->result.set(base::Error("could not set up the HTTP request"));
        continue;
      }
      CURL* easy = job->easy;
      active.emplace(easy, std::move(job));
    }
    int running = 0;
    curl_multi_perform(multi, &running);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
      if (msg->msg != CURLMSG_DONE) continue;
      auto it = active.find(msg->easy_handle);
      if (it == active.end()) continue;
      const CURLcode code = msg->data.result;
      // The handle is removed from the multi handle before erase, because erasing destroys the Job
      // and its easy handle.
      curl_multi_remove_handle(multi, it->first);
      it->second->finish(code);
      active.erase(it);
    }
    // Waits up to a second for activity; wake() ends the wait early when a job is queued or the
    // transport stops.
    curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
  }
  // After stopping, running transfers are detached and failed; jobs queued but not yet taken are
  // failed below, under the lock.
  for (auto& [easy, job] : active) {
    curl_multi_remove_handle(multi, easy);
    job->result.set(base::Error("the HTTP client shut down"));
  }
  std::lock_guard lock(mutex_);
  for (auto& job : pending_) job->result.set(base::Error("the HTTP client shut down"));
  pending_.clear();
}

namespace {

void configure(HttpTransport::Job& job, const TransportLimits& limits) {
  CURL* easy = curl_easy_init();
  if (!easy) return;
  job.easy = easy;
  const HttpRequest& r = job.request;
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &job);
  curl_easy_setopt(easy, CURLOPT_URL, r.url.c_str());
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, job.error_buffer);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, r.follow_redirects ? 1L : 0L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_PROXY, "");  // never a proxy from the environment
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
  // The count of connect_timeout is multiplied by 1000, so a count of 10 becomes a 10000 ms
  // timeout.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count() * 1000));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPIDLE, static_cast<long>(limits.keepalive_idle.count()));
  curl_easy_setopt(easy, CURLOPT_TCP_KEEPINTVL, static_cast<long>(limits.keepalive_interval.count()));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, limits.low_speed_bytes);
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.low_speed_time.count()));
  curl_easy_setopt(easy, CURLOPT_USERAGENT, r.user_agent.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpTransport::Job::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &job);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpTransport::Job::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &job);

  bool has_content_type = false;
  for (const auto& [name, value] : r.headers) {
    has_content_type = has_content_type || iequals(name, "Content-Type");
    job.header_list = curl_slist_append(job.header_list, fmt::format("{}: {}", name, value).c_str());
  }
  // COPYPOSTFIELDS makes curl keep its own copy of the body. The size is set first so a body
  // holding NUL bytes is sent in full.
  if (r.method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    const std::string& body = r.body ? *r.body : std::string();
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(easy, CURLOPT_COPYPOSTFIELDS, body.c_str());
    // No form type on a bare POST and no 100-continue round trip before a large body.
    if (!has_content_type) job.header_list = curl_slist_append(job.header_list, "Content-Type:");
    job.header_list = curl_slist_append(job.header_list, "Expect:");
  } else if (r.method != "GET") {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, r.method.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, job.header_list);
}

}  // namespace

}  // namespace app::velkora
