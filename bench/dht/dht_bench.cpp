// Decode and encode rates of typical KRPC messages, and sorting a full routing table (512
// contacts) by distance. Prints one line per figure.
#include <fmt/format.h>

#include <chrono>
#include <random>

#include "dht/bprotocol.hpp"
#include "dht/routing_table.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Runs `op` in batches for about half a second; prints operations per second and ns each.
template <class Op>
void measure(std::string_view name, Op&& op) {
  std::uint64_t count = 0;
  const auto start = Clock::now();
  auto now = start;
  do {
    for (int i = 0; i < 256; ++i) op();
    count += 256;
    now = Clock::now();
  } while (now - start < std::chrono::milliseconds(500));
  const double secs = std::chrono::duration<double>(now - start).count();
  fmt::print("{:<52} {:>12.0f} /s {:>10.1f} ns\n", name, count / secs, secs * 1e9 / count);
}

dht::Id20 random_id(std::mt19937& rng) {
  dht::Id20 id;
  for (auto& b : id.bytes) b = static_cast<std::uint8_t>(rng());
  return id;
}

}  // namespace

int main() {
  using namespace dht;
  std::mt19937 rng(1);
  const Id20 own = random_id(rng);
  CompactNodeInfo eight;
  for (int i = 0; i < 8; ++i) eight.nodes.push_back({random_id(rng), {{10, 0, 0, static_cast<std::uint8_t>(i)}, 6881}});
  std::vector<CompactPeerInfo> fifty;
  for (int i = 0; i < 50; ++i) fifty.push_back({{{10, 0, 1, static_cast<std::uint8_t>(i)}, 51413}});

  const std::pair<const char*, Message> messages[] = {
      {"ping query", {PingRequest{own}, "aa"}},
      {"get_peers query", {GetPeersRequest{own, random_id(rng)}, "aa"}},
      {"announce_peer query", {AnnouncePeer{own, 1, random_id(rng), 6881, "tokn"}, "aa"}},
      {"find_node reply (8 nodes)", {Response{std::nullopt, own, eight, std::nullopt}, "aa", std::string("LT01")}},
      {"get_peers reply (8 nodes, token)", {Response{std::nullopt, own, eight, std::string("tokn")}, "aa"}},
      {"get_peers reply (50 values, token)", {Response{fifty, own, std::nullopt, std::string("tokn")}, "aa"}},
      {"error", {ErrorDescription{203, "invalid token"}, "aa"}},
  };
  for (const auto& [name, message] : messages) {
    std::string bytes;
    (void)serialize_message(bytes, message);
    measure(fmt::format("decode {} ({} B)", name, bytes.size()), [&] {
      auto m = deserialize_message(bytes);
      if (!m) std::abort();
    });
    std::string out;
    measure(fmt::format("encode {}", name), [&] {
      out.clear();
      (void)serialize_message(out, message);
    });
  }

  // A full table: 8 contacts at each of the first 64 depths around the own id.
  const Instant now = Clock::now();
  RoutingTable table(own, now);
  const SocketAddr addr(boost::asio::ip::make_address_v4("10.0.0.1"), 6881);
  for (unsigned depth = 0; depth < 64; ++depth) {
    for (int i = 0; i < 8; ++i) {
      Id20 id = random_id(rng);
      for (unsigned k = 0; k < depth; ++k) id.set_bit(k, own.bit(k));
      id.set_bit(depth, !own.bit(depth));
      table.add_node(id, addr, now);
    }
  }
  // A third of the contacts answered recently, a third failed twice: all ranks take part.
  int n = 0;
  for (const auto& leaf : table.buckets().iter()) {
    for (const auto& c : leaf.leaf.nodes) {
      auto* m = table.buckets().get_mut(c.id, false, now);
      m->last_request = now;
      if (n % 3 == 0) m->last_response = now;
      if (n % 3 == 1) m->errors_in_a_row = 2;
      ++n;
    }
  }
  fmt::print("routing table: {} contacts\n", table.buckets().size());
  const Id20 target = random_id(rng);
  measure("sorted_by_distance_from (512 contacts)", [&] {
    auto sorted = table.sorted_by_distance_from(target, now);
    if (sorted.size() != 512) std::abort();
  });
  return 0;
}
