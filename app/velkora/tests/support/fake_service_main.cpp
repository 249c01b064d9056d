// fake_velkora_service: the fake service, run by hand to try the program against it.
//
//   fake_velkora_service --port N [--torrent ID=FILE]...
//
// Listens on 127.0.0.1:N (0 or no --port: a free port), prints the base URL, a demo API key
// and a demo login, and serves until interrupted. To try the whole program against it,
// configure a build with -DVELKORA_SERVICE_BASE_URL=http://127.0.0.1:N (tests need no such
// build: they point their client at base_url()).
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "app/velkora/tests/support/fake_service.hpp"

int main(int argc, char** argv) {
  std::uint16_t port = 0;
  std::vector<std::pair<std::string, std::string>> torrents;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--port" && i + 1 < argc) {
      port = static_cast<std::uint16_t>(std::stoul(argv[++i]));
    } else if (arg == "--torrent" && i + 1 < argc) {
      const std::string spec = argv[++i];
      const auto eq = spec.find('=');
      if (eq == std::string::npos) {
        std::cerr << "--torrent wants ID=FILE\n";
        return 2;
      }
      std::ifstream in(spec.substr(eq + 1), std::ios::binary);
      if (!in) {
        std::cerr << "cannot read " << spec.substr(eq + 1) << "\n";
        return 2;
      }
      std::ostringstream bytes;
      bytes << in.rdbuf();
      torrents.emplace_back(spec.substr(0, eq), bytes.str());
    } else {
      std::cerr << "usage: fake_velkora_service --port N [--torrent ID=FILE]...\n";
      return 2;
    }
  }
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // the server thread inherits the mask

  velkora_fake::FakeService service(port);
  service.add_api_key("demo-api-key-0123456789");
  service.add_account("demo", "demo-password", "123456");
  std::vector<nlohmann::json> groups;
  for (int i = 1; i <= 250; ++i) groups.push_back({{"id", i}, {"name", "Group " + std::to_string(i)}, {"torrent_count", 1000 - i}});
  service.set_groups(std::move(groups));
  for (auto& [id, bytes] : torrents) service.add_torrent(id, bytes);
  std::cout << "base URL: " << service.base_url() << "\n"
            << "API key: demo-api-key-0123456789\n"
            << "login: demo / demo-password, one-time code 123456 (once)\n"
            << std::flush;
  int received = 0;
  sigwait(&signals, &received);
  return 0;
}
