// Set-up of the tests that stream through the real engine: an engine served by the real
// stream server, a log recorder and a scratch folder.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/stream/tests/http_probe.hpp"
#include "core/stream/tests/served_engine.hpp"
#include "core/stream/tests/stream_test_support.hpp"

namespace core::testing {

class EngineStreamFixture : public ::testing::Test {
 protected:
  void SetUp() override { previous_sink_ = base::log::install(log_); }
  void TearDown() override {
    engine_.reset();
    served_.reset();
    base::log::install(previous_sink_);
  }

  std::filesystem::path src() const { return dir_ / "src"; }
  std::filesystem::path downloads() const { return dir_ / "downloads"; }

  // Starts the engine with the real stream server and remembers the server's port.
  void start_engine(EngineOptions options = test_options()) {
    served_.emplace(rt_, dir_ / "torvex", test_settings(downloads()), std::move(options));
    engine_ = served_->engine();
    port_ = served_->port();
  }

  TorrentId add(const std::vector<char>& torrent) {
    auto added = rt_.run(engine_->add_bytes(torrent));
    if (!added) throw std::runtime_error(added.error().alternate());
    return added->id;
  }

  std::string get(TorrentId id, std::uint64_t file, std::string_view extra = {}) const {
    return HttpProbe::get(port_, fmt::format("/stream/{}/{}", id, file), extra);
  }

  std::shared_ptr<LogRecorder> log_ = std::make_shared<LogRecorder>();
  std::shared_ptr<base::log::Sink> previous_sink_;
  TempDir dir_;
  Runtime rt_;
  std::optional<ServedEngine> served_;
  std::shared_ptr<TorrentEngine> engine_;
  std::uint16_t port_ = 0;
};

}  // namespace core::testing
