// Benchmark of the stream server against nginx serving the same file on loopback: full-file
// throughput, time to the first body byte at 0 and mid-file, and resident memory with 1 and 8
// concurrent readers, for our server over plain sources and over the real engine with a
// complete torrent. Then a cold torrent from one loopback seeder: the first byte at 0 and at
// 50 % through the engine and our server, against a plain libtorrent leecher in sequential
// mode getting its first piece, with the bytes downloaded by then.
//
//   stream_bench [--size-mib N] [--runs N] [--probes N] [--nginx PATH]
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio.hpp>
#include <fmt/format.h>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_flags.hpp>
#include <libtorrent/torrent_info.hpp>

#include "base/log.hpp"
#include "core/stream/stream_server.hpp"
#include "core/stream/tests/plain_file_source.hpp"
#include "core/stream/tests/served_engine.hpp"
#include "core/stream/tests/stream_test_support.hpp"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
namespace asio = boost::asio;

// The complete-torrent case: the engine hands out bytes of a piece it holds in memory.
constexpr std::size_t kPieceBytes = 1 << 20;

struct Options {
  std::uint64_t size_mib = 512;
  int runs = 3;
  int probes = 200;
  std::string nginx = "nginx";
};

// One server under test: where to ask and for which path.
struct Target {
  std::string name;
  std::uint16_t port = 0;
  std::string path;
};

// A raw loopback connection that sends one GET and counts what comes back.
class Reader {
 public:
  Reader(const Target& t, std::string range_line) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval tv{60, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(t.port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    const std::string request = core::testing::HttpProbe::get(t.port, t.path, range_line);
    ok_ = ok_ && ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
  }
  ~Reader() { ::close(fd_); }

  // Reads until the head and at least one body byte are in; false on failure.
  bool first_body_byte(std::span<char> buf) {
    std::string head;
    while (ok_) {
      const auto n = ::recv(fd_, buf.data(), buf.size(), 0);
      if (n <= 0) return false;
      head.append(buf.data(), static_cast<std::size_t>(n));
      const auto end = head.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      const auto length_at = head.find("Content-Length: ");
      if (length_at == std::string::npos || length_at > end) return false;
      remaining_ = std::stoull(head.substr(length_at + 16));
      const auto body_now = head.size() - (end + 4);
      remaining_ -= std::min<std::uint64_t>(remaining_, body_now);
      if (body_now > 0) return true;
      while (true) {
        const auto m = ::recv(fd_, buf.data(), 1, 0);
        if (m <= 0) return false;
        --remaining_;
        return true;
      }
    }
    return false;
  }

  // Reads the rest of the body; the number of body bytes still missing (0 on success).
  std::uint64_t drain(std::span<char> buf) {
    while (remaining_ > 0) {
      const auto n = ::recv(fd_, buf.data(), std::min<std::uint64_t>(buf.size(), remaining_), 0);
      if (n <= 0) break;
      remaining_ -= static_cast<std::uint64_t>(n);
    }
    return remaining_;
  }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::uint64_t remaining_ = 0;
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// One whole-file read, in MiB/s; 0 when it fails.
double throughput(const Target& t, std::uint64_t size) {
  std::vector<char> buf(256 * 1024);
  const auto t0 = Clock::now();
  Reader r(t, "");
  if (!r.first_body_byte(buf) || r.drain(buf) != 0) {
    fmt::print(stderr, "{}: whole-file read failed\n", t.name);
    return 0;
  }
  return static_cast<double>(size) / (1 << 20) / seconds(Clock::now() - t0);
}

// Connect, ask for the range from `offset`, wait for its first body byte, hang up; in µs.
double first_byte(const Target& t, std::uint64_t offset) {
  std::vector<char> buf(64 * 1024);
  const auto t0 = Clock::now();
  Reader r(t, fmt::format("Range: bytes={}-\r\n", offset));
  if (!r.first_body_byte(buf)) {
    fmt::print(stderr, "{}: first byte at {} failed\n", t.name, offset);
    return 0;
  }
  return seconds(Clock::now() - t0) * 1e6;
}

struct Latency {
  double median_us = 0, p99_us = 0;
};

Latency summarize(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  return {us[us.size() / 2], us[std::min(us.size() - 1, us.size() * 99 / 100)]};
}

std::uint64_t resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
  }
  return 0;
}

// Peak growth of this process's resident memory while `readers` clients read the whole file
// at once. Meaningful for a server living in this process only.
std::uint64_t resident_growth_kib(const Target& t, int readers) {
  std::vector<std::vector<char>> buffers(static_cast<std::size_t>(readers), std::vector<char>(64 * 1024, 1));
  const auto baseline = resident_kib();
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> peak{baseline};
  std::thread sampler([&] {
    while (!done) {
      peak = std::max<std::uint64_t>(peak, resident_kib());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  std::vector<std::thread> clients;
  for (auto& buf : buffers) {
    clients.emplace_back([&t, &buf] {
      Reader r(t, "");
      if (r.first_body_byte(buf)) r.drain(buf);
    });
  }
  for (auto& c : clients) c.join();
  done = true;
  sampler.join();
  return peak - baseline;
}

// nginx on 127.0.0.1, serving `root`, on a listening socket this process bound to a port the
// system chose and hands over through nginx's inherited-socket variable.
class Nginx {
 public:
  Nginx(const std::string& binary, const std::filesystem::path& dir, const std::filesystem::path& root) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);  // inherited on purpose: no CLOEXEC
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 512) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    const auto conf = dir / "nginx.conf";
    std::ofstream(conf) << fmt::format(
        "{user}daemon off;\nmaster_process on;\nworker_processes 1;\npid {dir}/nginx.pid;\n"
        "error_log {dir}/error.log warn;\nevents {{ worker_connections 256; }}\n"
        "http {{\n  access_log off;\n  sendfile on;\n  tcp_nopush on;\n  tcp_nodelay on;\n"
        "  default_type application/octet-stream;\n"
        "  client_body_temp_path {dir}/t1; proxy_temp_path {dir}/t2; fastcgi_temp_path {dir}/t3;\n"
        "  uwsgi_temp_path {dir}/t4; scgi_temp_path {dir}/t5;\n"
        "  server {{ listen 127.0.0.1:{port}; root {root}; }}\n}}\n",
        fmt::arg("user", ::geteuid() == 0 ? "user root;\n" : ""), fmt::arg("dir", dir.string()),
        fmt::arg("port", port_), fmt::arg("root", root.string()));
    const std::string inherit = fmt::format("NGINX={};", listener_);
    std::vector<std::string> env_text{inherit};
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("NGINX=")) env_text.emplace_back(*e);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string prefix = dir.string() + "/", conf_path = conf.string(), error_path = (dir / "error.log").string();
    std::vector<char*> argv{const_cast<char*>(binary.c_str()), const_cast<char*>("-p"), prefix.data(),
                            const_cast<char*>("-e"), error_path.data(), const_cast<char*>("-c"), conf_path.data(),
                            nullptr};
    if (::posix_spawnp(&pid_, binary.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (listener_ >= 0) ::close(listener_);
  }
  bool started() const { return pid_ > 0 && port_ != 0; }
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::uint16_t port_ = 0;
  pid_t pid_ = -1;
};

bool answers(const Target& t) {
  for (int i = 0; i < 200; ++i) {
    std::vector<char> buf(4096);
    Reader r(t, "Range: bytes=0-0\r\n");
    if (r.first_body_byte(buf)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--size-mib") o.size_mib = std::stoull(argv[i + 1]);
    else if (flag == "--runs") o.runs = std::stoi(argv[i + 1]);
    else if (flag == "--probes") o.probes = std::stoi(argv[i + 1]);
    else if (flag == "--nginx") o.nginx = argv[i + 1];
  }
  return o;
}

void write_file(const std::filesystem::path& p, std::uint64_t mib) {
  const std::string block = core::testing::random_bytes(1 << 20, 7);
  std::ofstream out(p, std::ios::binary);
  for (std::uint64_t i = 0; i < mib; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
}

}  // namespace

// Our server over its own source, on a pool of its own.
class Ours {
 public:
  Ours(std::string name, const std::filesystem::path& file, core::testing::Behaviour behaviour) : name_(std::move(name)) {
    source_->add(1, {{"media.mkv", file}});
    source_->set_behaviour(behaviour);
    auto url = core::start_stream_server(pool_.get_executor(), source_);
    if (url) port_ = static_cast<std::uint16_t>(std::stoi(url->substr(url->rfind(':') + 1)));
  }
  ~Ours() {
    pool_.stop();
    pool_.join();
  }
  Target target() const { return {name_, port_, "/stream/1/0"}; }

 private:
  std::string name_;
  std::shared_ptr<core::testing::PlainFileSource> source_ = std::make_shared<core::testing::PlainFileSource>();
  asio::thread_pool pool_{2};
  std::uint16_t port_ = 0;
};

namespace {

namespace fs = std::filesystem;
using core::testing::Runtime;
using core::testing::ServedEngine;

struct FirstByte {
  double from_add_ms = 0;      // torrent added -> first body byte (or first piece)
  double from_request_ms = 0;  // request sent -> first body byte
  double downloaded = 0;       // payload bytes downloaded by then
};

// Adds the cold torrent to `served` (whose only peer is the seeder), asks for the range from
// `offset` and waits for its first body byte; deletes the torrent afterwards so that the next
// run starts cold too. None on failure.
std::optional<FirstByte> cold_first_byte(Runtime& rt, ServedEngine& served, const std::vector<char>& torrent,
                                         std::uint64_t offset) {
  auto& engine = *served.engine();
  const auto t0 = Clock::now();
  auto added = rt.run(engine.add_bytes(torrent));
  if (!added) {
    fmt::print(stderr, "cold add failed: {}\n", added.error().alternate());
    return std::nullopt;
  }
  FirstByte r;
  bool ok = false;
  {
    std::vector<char> buf(64 * 1024);
    const auto t1 = Clock::now();
    Reader reader({"cold", served.port(), fmt::format("/stream/{}/0", added->id)},
                  fmt::format("Range: bytes={}-\r\n", offset));
    ok = reader.first_body_byte(buf);
    const auto t2 = Clock::now();
    if (auto h = engine.require_handle(added->id)) r.downloaded = static_cast<double>(h->status().total_payload_download);
    r.from_add_ms = seconds(t2 - t0) * 1e3;
    r.from_request_ms = seconds(t2 - t1) * 1e3;
  }
  if (!rt.run(engine.remove_with_files(added->id))) ok = false;
  if (!ok) fmt::print(stderr, "cold first byte at {} failed\n", offset);
  return ok ? std::optional(r) : std::nullopt;
}

// A plain libtorrent session on loopback in sequential mode, given the seeder as its peer:
// the time from adding the torrent to its first finished piece, and the bytes downloaded by
// then. None when no piece comes within two minutes.
std::optional<FirstByte> sequential_first_piece(const std::vector<char>& torrent, const fs::path& save,
                                                const asio::ip::tcp::endpoint& seeder) {
  lt::settings_pack pack;
  pack.set_str(lt::settings_pack::listen_interfaces, "127.0.0.1:0");
  pack.set_str(lt::settings_pack::outgoing_interfaces, "127.0.0.1");
  pack.set_bool(lt::settings_pack::enable_dht, false);
  pack.set_bool(lt::settings_pack::enable_lsd, false);
  pack.set_bool(lt::settings_pack::enable_upnp, false);
  pack.set_bool(lt::settings_pack::enable_natpmp, false);
  pack.set_int(lt::settings_pack::stop_tracker_timeout, 0);
  pack.set_int(lt::settings_pack::alert_mask,
               static_cast<int>(static_cast<std::uint32_t>(lt::alert_category::piece_progress)));
  lt::session_params params(std::move(pack));
  params.extensions.clear();
  lt::session session(std::move(params));
  lt::add_torrent_params p;
  p.ti = std::make_shared<lt::torrent_info>(
      lt::span<const char>(torrent.data(), static_cast<std::ptrdiff_t>(torrent.size())), lt::from_span);
  p.save_path = save.string();
  p.flags |= lt::torrent_flags::sequential_download;
  const auto t0 = Clock::now();
  lt::error_code ec;
  auto handle = session.add_torrent(std::move(p), ec);
  if (ec) return std::nullopt;
  handle.connect_peer(seeder);
  const auto give_up = t0 + std::chrono::minutes(2);
  while (Clock::now() < give_up) {
    session.wait_for_alert(std::chrono::milliseconds(200));
    std::vector<lt::alert*> alerts;
    session.pop_alerts(&alerts);
    for (auto* a : alerts) {
      if (lt::alert_cast<lt::piece_finished_alert>(a)) {
        const double ms = seconds(Clock::now() - t0) * 1e3;
        return FirstByte{ms, ms, static_cast<double>(handle.status().total_payload_download)};
      }
    }
  }
  return std::nullopt;
}

double median_of(const std::vector<FirstByte>& runs, double FirstByte::*field) {
  std::vector<double> xs;
  for (const auto& r : runs) xs.push_back(r.*field);
  std::sort(xs.begin(), xs.end());
  return xs.empty() ? 0 : xs[xs.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  base::log::install(std::make_shared<core::testing::LogRecorder>());  // keep the table readable
  core::testing::ScratchDir dir;
  std::filesystem::create_directory(dir.path() / "www");
  const auto file = dir.path() / "www" / "media.mkv";
  write_file(file, o.size_mib);
  const std::uint64_t size = o.size_mib << 20;

  // A complete torrent through the real engine and its server; beside it our server over a
  // source that hands out bytes of a 1 MiB block it holds in memory (the engine's best case),
  // and over one that makes one system call per 4 KiB read.
  Runtime rt;
  const auto torrent = core::testing::make_torrent(dir.path() / "www", "media.mkv", kPieceBytes);
  fs::create_directories(dir.path() / "complete");
  fs::create_hard_link(file, dir.path() / "complete" / "media.mkv");
  ServedEngine complete(rt, dir.path() / "torvex-complete", core::testing::test_settings(dir.path() / "complete"));
  const auto complete_id = rt.run(complete.engine()->add_bytes(torrent));
  if (!complete_id) {
    fmt::print(stderr, "complete torrent: {}\n", complete_id.error().alternate());
    return 1;
  }
  Ours pieces("velkora/memory", file, {.block = kPieceBytes});
  Ours preads("velkora/pread", file, {});
  Nginx nginx(o.nginx, dir.path(), dir.path() / "www");
  const std::vector<Target> targets{{"velkora/engine", complete.port(), fmt::format("/stream/{}/0", complete_id->id)},
                                    pieces.target(), preads.target(), {"nginx", nginx.port(), "/media.mkv"}};
  for (const auto& t : targets) {
    if (t.port == 0 || !answers(t)) {
      fmt::print(stderr, "{} did not answer\n", t.name);
      return 1;
    }
  }

  fmt::print("file {} MiB in the page cache; best of {} whole-file reads, median/p99 of {} first-byte probes,\n"
             "taken in turns across the servers\n\n",
             o.size_mib, o.runs, o.probes);
  struct Row {
    double mib_s = 0;
    std::vector<double> at0, mid;
  };
  std::vector<Row> rows(targets.size());
  for (const auto& t : targets) throughput(t, size);  // warm the page cache and the servers
  for (int run = 0; run < o.runs; ++run) {
    for (std::size_t i = 0; i < targets.size(); ++i) rows[i].mib_s = std::max(rows[i].mib_s, throughput(targets[i], size));
  }
  for (int probe = 0; probe < o.probes; ++probe) {
    for (std::size_t i = 0; i < targets.size(); ++i) {
      rows[i].at0.push_back(first_byte(targets[i], 0));
      rows[i].mid.push_back(first_byte(targets[i], size / 2));
    }
  }
  const Row& base = rows.back();
  const auto base_at0 = summarize(base.at0), base_mid = summarize(base.mid);
  fmt::print("{:<14} {:>8} {:>24} {:>24}   ratios to nginx: MiB/s, @0, @50%\n", "server", "MiB/s",
             "first byte @0 (us)", "first byte @50% (us)");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto at0 = summarize(rows[i].at0), mid = summarize(rows[i].mid);
    fmt::print("{:<14} {:>8.0f} {:>15.0f} / {:<6.0f} {:>15.0f} / {:<6.0f}   {:.2f} {:.2f} {:.2f}\n", targets[i].name,
               rows[i].mib_s, at0.median_us, at0.p99_us, mid.median_us, mid.p99_us, rows[i].mib_s / base.mib_s,
               at0.median_us / base_at0.median_us, mid.median_us / base_mid.median_us);
  }
  for (std::size_t i : {std::size_t{0}, std::size_t{2}}) {
    const auto one = resident_growth_kib(targets[i], 1);
    const auto eight = resident_growth_kib(targets[i], 8);
    fmt::print("\nresident growth of this process while {} streams the whole file: 1 reader {} KiB, 8 readers {} KiB",
               targets[i].name, one, eight);
  }
  fmt::print("\n");

  // A cold torrent from one loopback seeder, nothing on disk at the start of each run.
  core::testing::Seeder seeder;
  seeder.seed(torrent, dir.path() / "www");
  ServedEngine cold(rt, dir.path() / "torvex-cold", core::testing::test_settings(dir.path() / "cold"),
                    core::testing::with_peers({seeder.endpoint()}));
  std::vector<FirstByte> at0, mid, plain;
  for (int run = 0; run < o.runs; ++run) {
    auto a = cold_first_byte(rt, cold, torrent, 0);
    auto m = cold_first_byte(rt, cold, torrent, size / 2);
    const auto save = dir.path() / fmt::format("sequential-{}", run);
    auto l = sequential_first_piece(torrent, save, seeder.endpoint());
    std::error_code ignored;
    fs::remove_all(save, ignored);
    if (!a || !m || !l) return 1;
    at0.push_back(*a);
    mid.push_back(*m);
    plain.push_back(*l);
  }
  const double plain_ms = median_of(plain, &FirstByte::from_add_ms);
  fmt::print("\ncold {} MiB torrent, pieces of {} KiB, one loopback seeder; medians of {} runs\n", o.size_mib,
             kPieceBytes >> 10, o.runs);
  fmt::print("{:<32} {:>12} {:>16} {:>17} {:>22}\n", "", "ms from add", "ms from request", "downloaded (KiB)",
             "ratio to leecher (ms)");
  const std::pair<const char*, const std::vector<FirstByte>*> cold_rows[] = {
      {"velkora first byte @0", &at0}, {"velkora first byte @50%", &mid}, {"sequential leecher first piece", &plain}};
  for (const auto& [name, runs] : cold_rows) {
    const double ms = median_of(*runs, &FirstByte::from_add_ms);
    fmt::print("{:<32} {:>12.1f} {:>16.1f} {:>17.0f} {:>22.2f}\n", name, ms, median_of(*runs, &FirstByte::from_request_ms),
               median_of(*runs, &FirstByte::downloaded) / 1024, ms / plain_ms);
  }
  return 0;
}
