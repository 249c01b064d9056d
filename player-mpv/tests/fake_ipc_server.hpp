// A scripted stand-in for mpv's IPC socket: accepts one client, hands each request line to a
// responder and writes what it returns; a responder answering none closes the connection.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>

namespace test_support {

class FakeIpcServer {
 public:
  // A responder's answer: text written verbatim (empty text writes nothing, leaving the client
  // waiting for a reply) and whether to close the connection after it. The implicit constructors
  // let a responder return a plain string.
  struct Reply {
    Reply(std::string t, bool close = false) : text(std::move(t)), then_close(close) {}  // NOLINT
    Reply(const char* t) : text(t) {}                                                   // NOLINT
    std::string text;
    bool then_close = false;
  };
  using Responder = std::function<std::optional<Reply>(const std::string& request)>;

  // Binds and listens before starting the thread, so a client may connect as soon as the
  // constructor returns. Binding fails if a file already exists at the path, and a path longer
  // than sun_path is cut to fit.
  FakeIpcServer(const std::string& path, Responder respond) : respond_(std::move(respond)) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0) {
      throw std::runtime_error("fake IPC server cannot listen");
    }
    thread_ = std::thread([this] { serve(); });
  }
  // Shutting down the listener and the client wakes a serve() blocked in accept or read, so join
  // does not hang. The client descriptor is read under the lock because serve() resets it when it
  // ends.
  ~FakeIpcServer() {
    ::shutdown(listener_, SHUT_RDWR);
    {
      std::lock_guard lock(mutex_);
      if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
    }
    thread_.join();
    ::close(listener_);
  }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void serve() {
    // Only one client is ever accepted; a failed accept ends the thread with nothing recorded.
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    {
      std::lock_guard lock(mutex_);
      client_ = client;
    }
    std::string pending;
    char buffer[4096];
    for (bool open = true; open;) {
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      pending.append(buffer, static_cast<std::size_t>(n));
      // Requests are lines without their newline, and bytes after the last newline wait for the
      // next read. Once a reply ends the loop, lines still in the buffer are neither recorded nor
      // answered.
      for (auto nl = pending.find('\n'); open && nl != std::string::npos; nl = pending.find('\n')) {
        std::string request = pending.substr(0, nl);
        pending.erase(0, nl + 1);
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
        }
        auto reply = respond_(request);
        if (!reply) open = false;
        else if (!reply->text.empty() && ::write(client, reply->text.data(), reply->text.size()) < 0) open = false;
        else if (reply->then_close) open = false;
      }
    }
    // Closing and clearing under the lock keeps the destructor from shutting down a descriptor
    // number that is already closed.
    std::lock_guard lock(mutex_);
    ::close(client);
    client_ = -1;
  }

  Responder respond_;
  int listener_ = -1;
  int client_ = -1;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Runs `task` to its end on a fresh one-thread context.
template <class T>
T run_task(boost::asio::awaitable<T> task) {
  boost::asio::io_context io;
  std::optional<T> out;
  auto body = [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(task)); };
  // An exception from the task is rethrown out of io.run(), so a failing task fails the test
  // instead of leaving out empty.
  boost::asio::co_spawn(io, body(), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });
  io.run();
  return std::move(*out);
}

}  // namespace test_support
