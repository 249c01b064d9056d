// What the service client's tests share: the captured log (every level, every target), a
// runner for coroutines, and a fixture with a fake service, a client pointed at it, a token
// store and an application state whose settings file lives in a fresh temporary folder.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio.hpp>
#include <gtest/gtest.h>

#include "app/app_state.hpp"
#include "app/velkora/client.hpp"
#include "app/velkora/http_transport.hpp"
#include "app/velkora/token_store.hpp"
#include "app/velkora/tests/support/fake_service.hpp"
#include "base/log.hpp"

namespace velkora_test {

struct LoggedEvent {
  base::log::Level level;
  std::string target;
  std::string message;
  std::vector<base::log::Field> fields;
  std::string line;

  std::optional<std::string> field(std::string_view name) const {
    for (const auto& f : fields)
      if (f.name == name) return f.value;
    return std::nullopt;
  }
};

// Events logged since the last clear_log() (the capture is installed by the tests' main).
std::vector<LoggedEvent> logged();
std::vector<LoggedEvent> logged(std::string_view message);
void clear_log();
// Every line logged during the whole run.
std::vector<std::string> all_log_lines();

// Notes a secret that a test invents, so the log property checks it, and returns it.
inline std::string secret(std::string text) {
  velkora_fake::note_secret(text);
  return text;
}

// Runs `task` to its end on a small thread pool and returns its value.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::thread_pool pool(2);
  std::optional<T> value;
  auto store = [](boost::asio::awaitable<T> t, std::optional<T>& out) -> boost::asio::awaitable<void> {
    out.emplace(co_await std::move(t));
  };
  auto done = boost::asio::co_spawn(pool, store(std::move(task), value), boost::asio::use_future);
  done.get();
  pool.join();
  return std::move(*value);
}

class ServiceTest : public ::testing::Test {
 protected:
  ServiceTest();
  ~ServiceTest() override;

  app::velkora::Client make_client(app::velkora::Client::Now now = {}) const {
    return app::velkora::Client(fake_.base_url(), transport_, std::move(now));
  }
  std::string saved_api_key() const;

  velkora_fake::FakeService fake_;
  std::shared_ptr<app::velkora::HttpTransport> transport_;
  app::velkora::Client client_;
  app::velkora::TokenStore store_;
  std::filesystem::path dir_;
  app::AppState state_;
};

}  // namespace velkora_test
