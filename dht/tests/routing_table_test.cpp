// The routing table: splits around the own id, the 512-contact cap, bad-contact replacement,
// the 900-second status rules at their edges and the ordering by status and distance.
#include "dht/routing_table.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <random>

#include "log_capture.hpp"

namespace dht {
namespace {

using namespace std::chrono_literals;
using Kind = InsertResult::Kind;

const Instant t0 = Instant(1000h);
const SocketAddr kAddr(boost::asio::ip::make_address_v4("10.0.0.1"), 6881);

Id20 id_from_hex_prefix(std::string_view prefix) {
  std::string hex(prefix);
  hex.resize(40, '0');
  return *Id20::from_hex(hex);
}

// An id that shares exactly the first `depth` bits with `own`; the rest is random.
Id20 at_depth(const Id20& own, unsigned depth, std::mt19937& rng) {
  Id20 id;
  for (auto& b : id.bytes) b = static_cast<std::uint8_t>(rng());
  for (unsigned k = 0; k < depth; ++k) id.set_bit(k, own.bit(k));
  id.set_bit(depth, !own.bit(depth));
  return id;
}

RoutingTable full_table(const Id20& own, std::mt19937& rng) {
  RoutingTable table(own, t0);
  for (unsigned depth = 0; depth < 64; ++depth) {
    for (int i = 0; i < 8; ++i) EXPECT_EQ(table.add_node(at_depth(own, depth, rng), kAddr, t0).kind, Kind::Added);
  }
  return table;
}

RoutingTableNode& bad(RoutingTable& table, const Id20& id) {
  auto* n = table.buckets().get_mut(id, false, t0);
  n->last_request = t0;
  n->errors_in_a_row = 2;
  return *n;
}

// A fresh table is a single 160-bit leaf spanning every id from all zeros to all ones. It holds no
// contacts, so a distance query returns nothing, and check() already accepts this shape.
TEST(RoutingTable, NewTableIsOneEmptyLeafOverTheWholeSpace) {
  RoutingTable table(Id20::filled(0x42), t0);
  const auto leaves = table.buckets().iter();
  ASSERT_EQ(leaves.size(), 1u);
  EXPECT_EQ(leaves[0].start, Id20::filled(0));
  EXPECT_EQ(leaves[0].end_inclusive, Id20::filled(0xff));
  EXPECT_EQ(leaves[0].bits, 160);
  EXPECT_TRUE(table.sorted_by_distance_from(Id20::filled(1), t0).empty());
  EXPECT_TRUE(table.check().has_value());
}

// Contacts are keyed by id alone. A second add of the same id reports WasExisting and leaves the
// stored address as it was. The same address under a different id becomes a new contact.
TEST(RoutingTable, SameIdIsOneContactAndKeepsItsFirstAddress) {
  RoutingTable table(Id20::filled(0), t0);
  const SocketAddr other(boost::asio::ip::make_address_v4("10.0.0.2"), 1);
  EXPECT_EQ(table.add_node(Id20::filled(9), kAddr, t0).kind, Kind::Added);
  EXPECT_EQ(table.add_node(Id20::filled(9), other, t0).kind, Kind::WasExisting);
  EXPECT_EQ(table.buckets().get_mut(Id20::filled(9), false, t0)->addr, kAddr);
  EXPECT_EQ(table.add_node(Id20::filled(8), kAddr, t0).kind, Kind::Added);  // same address, new id
  // buckets().size() counts contacts across all leaves, not tree entries.
  EXPECT_EQ(table.buckets().size(), 2u);
  EXPECT_EQ(table.size(), 2u);
}

TEST(RoutingTable, SplitsOnlyTheLeafHoldingTheOwnId) {
  testing::ScopedLogCapture log;
  RoutingTable table(Id20::filled(0), t0);  // own id at the very bottom
  // These eight (four ids under 1x and four under fx) all fit in the root leaf, which fills it to
  // exactly 8.
  for (int i = 0; i < 4; ++i) table.add_node(id_from_hex_prefix(fmt::format("1{}", i)), kAddr, t0);
  for (int i = 0; i < 4; ++i) table.add_node(id_from_hex_prefix(fmt::format("f{}", i)), kAddr, t0);
  // The root is full and holds the own id, so it splits at bit 0. The own id and the 1x and 2x ids
  // go left (5 contacts), and the fx ids go right (4). The root entry becomes a LeftRight pointing
  // at positions 1 and 2.
  EXPECT_EQ(table.add_node(id_from_hex_prefix("20"), kAddr, t0).kind, Kind::Added);  // splits at bit 0
  const auto& data = table.buckets().data();
  ASSERT_EQ(data.size(), 3u);
  const auto* lr = std::get_if<LeftRight>(&data[0].data);
  ASSERT_NE(lr, nullptr);
  EXPECT_EQ(lr->left, 1u);
  EXPECT_EQ(lr->right, 2u);
  EXPECT_EQ(data[1].start, Id20::filled(0));
  EXPECT_EQ(data[1].end_inclusive, id_from_hex_prefix("7fffffffffffffffffffffffffffffffffffffff"));
  EXPECT_EQ(data[2].start, id_from_hex_prefix("80"));
  EXPECT_EQ(data[2].end_inclusive, Id20::filled(0xff));
  EXPECT_EQ(data[1].bits, 159);
  EXPECT_EQ(data[2].bits, 159);

  // Fill the far half; a ninth there is ignored silently and nothing splits further.
  for (int i = 4; i < 8; ++i) table.add_node(id_from_hex_prefix(fmt::format("f{}", i)), kAddr, t0);
  // The far leaf 80.. does not contain the own id, so once it holds 8 it refuses the ninth. No
  // split happens and nothing is logged.
  EXPECT_EQ(table.add_node(id_from_hex_prefix("f8"), kAddr, t0).kind, Kind::Ignored);
  EXPECT_EQ(table.buckets().data().size(), 3u);
  // 5 contacts in the near leaf plus 8 in the far leaf make 13.
  EXPECT_EQ(table.buckets().size(), 13u);
  EXPECT_TRUE(log.take().empty());

  // Iteration yields the leaves in ascending order.
  const auto leaves = table.buckets().iter();
  ASSERT_EQ(leaves.size(), 2u);
  EXPECT_EQ(leaves[0].leaf.nodes.size(), 5u);
  EXPECT_EQ(leaves[1].leaf.nodes.size(), 8u);
  EXPECT_TRUE(table.check().has_value());
}

TEST(RoutingTable, FullFarLeafSplitsAgainWhenAllContactsFallOnTheOwnSide) {
  RoutingTable table(Id20::filled(0), t0);
  // The ids 00 to 07 all start with five zero bits, the same as the own id 00.., so they fill the
  // root leaf.
  for (int i = 0; i < 8; ++i) table.add_node(id_from_hex_prefix(fmt::format("0{}", i)), kAddr, t0);
  // The eight share the first 5 bits with the own id, the newcomer 4: five splits.
  EXPECT_EQ(table.add_node(id_from_hex_prefix("08"), kAddr, t0).kind, Kind::Added);
  // Each split at bits 0 to 4 turns one leaf into a LeftRight and appends two children. One root
  // plus 2 × 5 gives 11 entries, and the split at bit 4 finally separates 08.. from 00..07..
  EXPECT_EQ(table.buckets().data().size(), 1u + 2 * 5);
  EXPECT_TRUE(table.check().has_value());
}

TEST(RoutingTable, BadContactIsReplacedFirst) {
  struct Case {
    const char* name;
    int contacts;
    bool at_cap;
  };
  for (const Case c : {Case{"leaf with room", 3, false}, Case{"full far leaf", 8, false}, Case{"table at cap", 3, true}}) {
    // The own id far away, so leaf 80.. never splits.
    RoutingTable table(Id20::filled(0), t0);
    // These fill the root; the add of ff below forces the split at bit 0.
    for (int i = 0; i < 8; ++i) table.add_node(id_from_hex_prefix(fmt::format("0{}", i)), kAddr, t0);
    table.add_node(id_from_hex_prefix("ff"), kAddr, t0);  // splits; far leaf 80.. now holds ff..
    // For 8 contacts this adds 91 to 97, which fills the far leaf together with ff. For 3 it adds
    // only 91 and 92.
    for (int i = 1; i < c.contacts; ++i) table.add_node(id_from_hex_prefix(fmt::format("9{}", i)), kAddr, t0);
    const Id20 victim = id_from_hex_prefix("91");
    bad(table, victim);
    // The table is rebuilt from the same tree. With at_cap, the limit equals the current contact
    // count, so the table is exactly at its cap; otherwise the usual 512 applies.
    RoutingTable capped(table.id(), table.size(),
                        BucketTree(table.buckets().data(), table.buckets().size(),
                                   c.at_cap ? table.buckets().size() : 512));
    const auto tree_size = capped.buckets().size();
    const auto table_size = capped.size();
    testing::ScopedLogCapture log;
    // a0 falls into the far leaf. In all three cases, whether the leaf has room, is full, or the
    // table is at its cap, the bad contact gives way to the newcomer.
    const auto r = capped.add_node(id_from_hex_prefix("a0"), kAddr, t0);
    ASSERT_EQ(r.kind, Kind::ReplacedBad) << c.name;
    EXPECT_EQ(r.replaced->id, victim) << c.name;
    EXPECT_EQ(capped.buckets().size(), tree_size) << c.name;
    // The tree's contact count is unchanged, while the table's own size counter goes up by one.
    EXPECT_EQ(capped.size(), table_size + 1) << c.name;
    EXPECT_EQ(capped.buckets().get_mut(victim, false, t0), nullptr) << c.name;
    const auto leaves = capped.buckets().iter();
    EXPECT_EQ(leaves.back().leaf.nodes.size(), static_cast<std::size_t>(c.contacts)) << c.name;
    // The newcomer is placed in id order, not simply where the victim stood.
    EXPECT_TRUE(std::is_sorted(leaves.back().leaf.nodes.begin(), leaves.back().leaf.nodes.end(),
                               [](const auto& a, const auto& b) { return a.id < b.id; }));
    const auto lines = log.take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].target, "torvex_dht::routing_table");
    EXPECT_TRUE(lines[0].message.starts_with("replaced bad node RoutingTableNode { id: 91")) << lines[0].message;
  }
}

TEST(RoutingTable, CapOf512RefusesNewcomersEvenWithRoom) {
  std::mt19937 rng(7);
  const Id20 own = Id20::filled(0x5a);
  // 64 depths of 8 contacts each reach exactly the 512 cap.
  RoutingTable table = full_table(own, rng);
  EXPECT_EQ(table.buckets().size(), 512u);
  testing::ScopedLogCapture log;
  // The own id's leaf is empty, yet the cap wins.
  EXPECT_EQ(table.add_node(at_depth(own, 100, rng), kAddr, t0).kind, Kind::Ignored);
  const auto lines = log.take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, base::log::Level::trace);
  EXPECT_EQ(lines[0].message, "can't add node to routing table, max size of 512 reached");
  EXPECT_EQ(table.buckets().size(), 512u);
  EXPECT_TRUE(table.check().has_value());
}

TEST(RoutingTable, StatusAtTheEdgesOf900Seconds) {
  const Instant now = t0 + 10000s;
  // ago turns a duration into a time before now; a negative duration gives a time after now.
  const auto ago = [now](std::chrono::nanoseconds d) { return std::optional<Instant>(now - d); };
  const auto none = std::optional<Instant>();
  struct Case {
    const char* name;
    std::optional<Instant> request, response, query;
    std::uint64_t errors;
    NodeStatus expected;
  };
  // Bad needs both a recorded request and two errors in a row. An answer or query less than 900 s
  // old makes a contact Good. An answer exactly 900 s old gives Unknown, and anything older gives
  // Questionable. A request newer than the last answer gives Unknown.
  const Case cases[] = {
      {"no times", none, none, none, 0, NodeStatus::Unknown},
      {"one error", ago(1s), none, none, 1, NodeStatus::Unknown},
      {"two errors", ago(1s), ago(1s), none, 2, NodeStatus::Bad},
      {"two errors, never asked", none, ago(1s), none, 2, NodeStatus::Unknown},
      {"answer 899.999999999 s ago", ago(2000s), ago(899'999'999'999ns), none, 0, NodeStatus::Good},
      {"answer exactly 900 s ago", ago(2000s), ago(900s), none, 0, NodeStatus::Unknown},
      {"answer 900.000000001 s ago", ago(2000s), ago(900'000'000'001ns), none, 0, NodeStatus::Questionable},
      {"old answer, recent request", ago(10s), ago(1000s), none, 0, NodeStatus::Unknown},
      {"old answer, fresh query from it", ago(2000s), ago(2000s), ago(10s), 0, NodeStatus::Good},
      {"only queried us 901 s ago", none, none, ago(901s), 0, NodeStatus::Questionable},
      {"answer in the future", ago(1s), ago(-5s), none, 0, NodeStatus::Good},
  };
  for (const auto& c : cases) {
    // Aggregate order: id, address, last request, last response, last query, errors in a row.
    RoutingTableNode n{Id20::filled(1), kAddr, c.request, c.response, c.query, c.errors};
    EXPECT_EQ(n.status(now), c.expected) << c.name;
  }
}

TEST(RoutingTable, SortsByStatusThenDistance) {
  RoutingTable table(Id20::filled(0), t0);
  // near is closest to the own id 00.. yet ends up Questionable. far is the most distant yet Good.
  const Id20 near = id_from_hex_prefix("01"), far = id_from_hex_prefix("f0");
  const Id20 unknown = id_from_hex_prefix("80"), worst = id_from_hex_prefix("02");
  // Four contacts fit in one leaf, so there is no split and iter()[0] below is that leaf.
  for (const auto& id : {near, far, unknown, worst}) table.add_node(id, kAddr, t0);
  const Instant now = t0 + 2000s;
  // Its last answer was 2000 s before now, well past the 900 s window.
  auto* n = table.buckets().get_mut(near, false, now);  // answered long ago: Questionable
  n->last_request = t0;
  n->last_response = t0;
  // Passing true refreshes the leaf's last_refreshed to now, as checked at the end.
  auto* f = table.buckets().get_mut(far, true, now);  // answered just now: Good
  f->last_request = now;
  f->last_response = now;
  bad(table, worst);
  // Expected order: Good first, then Questionable, then Unknown, then Bad. Distance from the
  // target only orders contacts of equal status, which is why far precedes near.
  const auto sorted = table.sorted_by_distance_from(Id20::filled(0), now);
  ASSERT_EQ(sorted.size(), 4u);
  EXPECT_EQ(sorted[0]->id, far);
  EXPECT_EQ(sorted[1]->id, near);
  EXPECT_EQ(sorted[2]->id, unknown);
  EXPECT_EQ(sorted[3]->id, worst);
  EXPECT_EQ(table.buckets().iter()[0].leaf.last_refreshed, now);  // get_mut with refresh
}

TEST(RoutingTable, RandomWithinStaysInsideTheLeaf) {
  RoutingTable table(Id20::filled(0), t0);
  // The format yields the ids 70, 80, … f0. The ninth forces a split at bit 0, leaving 70 alone
  // below and eight contacts in the upper leaf 80...
  for (int i = 0; i < 9; ++i) table.add_node(id_from_hex_prefix(fmt::format("{:x}0", 7 + i)), kAddr, t0);
  const auto leaves = table.buckets().iter();
  ASSERT_EQ(leaves.size(), 2u);
  const auto& upper = leaves[1];
  ASSERT_EQ(upper.bits, 159);
  // fill builds a random source that writes one constant byte.
  const auto fill = [](std::uint8_t b) { return [b](std::span<std::uint8_t> out) { std::fill(out.begin(), out.end(), b); }; };
  // All-zero random bits give the leaf's start and all-one bits its end. So the random bits only
  // fill the positions below the leaf's prefix.
  EXPECT_EQ(upper.random_within(fill(0x00)), upper.start);
  EXPECT_EQ(upper.random_within(fill(0xff)), upper.end_inclusive);
  // Whatever os_random yields, bit 0, the top bit, stays set, as it is for every id in 80...
  for (int i = 0; i < 100; ++i) EXPECT_TRUE(upper.random_within(os_random).bit(0));
}

TEST(RoutingTable, CheckRefusesInconsistentTrees) {
  std::mt19937 rng(3);
  const Id20 own = Id20::filled(0x33);
  const RoutingTable good = full_table(own, rng);
  ASSERT_TRUE(good.check().has_value());
  using Mutate = void (*)(std::vector<BucketTreeNode>&, std::uint64_t&, std::uint64_t&);
  const std::pair<const char*, Mutate> cases[] = {
      {"position out of range", [](auto& d, auto&, auto&) { std::get<LeftRight>(d[0].data).right = 9999; }},
      {"cycle", [](auto& d, auto&, auto&) { std::get<LeftRight>(d[0].data).left = 0; }},
      {"children swapped", [](auto& d, auto&, auto&) { std::swap(std::get<LeftRight>(d[0].data).left, std::get<LeftRight>(d[0].data).right); }},
      {"root not whole space", [](auto& d, auto&, auto&) { d[0].bits = 161; }},
      {"empty list", [](auto& d, auto&, auto&) { d.clear(); }},
      {"size differs", [](auto&, auto& size, auto&) { size += 1; }},
      {"above limit", [](auto&, auto&, auto& max) { max = 100; }},
      {"unreachable entry", [](auto& d, auto&, auto&) { d.push_back(d.back()); }},
      {"contact outside its leaf",
       [](auto& d, auto&, auto&) {
         // In full_table the own id's leaf stays empty, so any leaf with contacts is a far leaf,
         // and the own id lies outside its range.
         for (auto& n : d)
           if (auto* l = std::get_if<LeafBucket>(&n.data); l && !l->nodes.empty()) { l->nodes[0].id = Id20::filled(0x33); break; }
       }},
      {"nine contacts",
       [](auto& d, auto&, auto&) {
         for (auto& n : d)
           if (auto* l = std::get_if<LeafBucket>(&n.data); l && l->nodes.size() == 8) { l->nodes.push_back(l->nodes.back()); break; }
       }},
      {"split far from own id",
       [](auto& d, auto&, auto&) {
         auto& root = d[0];
         const auto lr = std::get<LeftRight>(root.data);
         // The own side of the root is split further, so the 159-bit leaf child is the far half.
         // Turning it into a split node breaks the rule that only the own id's side splits.
         const std::size_t far = d[lr.left].bits == 159 && std::holds_alternative<LeafBucket>(d[lr.left].data) ? lr.left : lr.right;
         d[far].data = LeftRight{lr.left, lr.right};
       }},
  };
  for (const auto& [name, mutate] : cases) {
    auto data = good.buckets().data();
    auto size = good.buckets().size(), max = good.buckets().max_size();
    mutate(data, size, max);
    // The table's own size is taken from the valid table, so only the tree is inconsistent.
    const RoutingTable broken(own, good.size(), BucketTree(std::move(data), size, max));
    auto r = broken.check();
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_TRUE(r.error().message().starts_with("inconsistent routing table: ")) << name;
  }
}

}  // namespace
}  // namespace dht
