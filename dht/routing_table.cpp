/*
 * Keeps DHT contacts in a tree of buckets held as one flat vector. Each entry is either a leaf
 * with up to 8 contacts sorted by id, or the positions of its two halves. leaf_of walks from
 * position 0 to the leaf that covers an id. add_node inserts into that leaf, replaces a Bad
 * contact there, or, when the full leaf covers the own id, splits it and retries in the half now
 * covering the new id. Status is derived on demand from the exchange times against a
 * caller-supplied now, and it drives both replacement and the order of sorted_by_distance_from.
 * check validates a restored tree before these operations rely on its shape.
 */
#include "dht/routing_table.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.hpp"
#include "dht/debug_text.hpp"

namespace dht {

namespace {
constexpr std::string_view kTarget = "torvex_dht::routing_table";

std::string render_instant(const std::optional<Instant>& t) {
  return debug_optional(t, [](Instant i) { return format_duration(i.time_since_epoch()); });
}

bool in_range(const Id20& id, const BucketTreeNode& node) {
  return node.start <= id && id <= node.end_inclusive;
}

// Sort key for sorted_by_distance_from. Bad ranks last even though its enum value lies between
// Questionable and Unknown.
int rank(NodeStatus s) {
  switch (s) {
    case NodeStatus::Good: return 0;
    case NodeStatus::Questionable: return 1;
    case NodeStatus::Unknown: return 2;
    case NodeStatus::Bad: break;
  }
  return 3;
}

void sort_by_id(std::vector<RoutingTableNode>& nodes) {
  std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.id < b.id; });
}
}  // namespace

std::string_view to_string(NodeStatus status) {
  switch (status) {
    case NodeStatus::Good: return "Good";
    case NodeStatus::Questionable: return "Questionable";
    case NodeStatus::Bad: return "Bad";
    case NodeStatus::Unknown: break;
  }
  return "Unknown";
}

NodeStatus RoutingTableNode::status(Instant now) const {
  // Exactly 900 seconds counts as neither fresh nor stale. At that instant a contact falls through
  // to Unknown unless an earlier rule applies.
  const auto fresh = [now](const std::optional<Instant>& t) { return elapsed(*t, now) < kNodeFreshness; };
  const auto stale = [now](const std::optional<Instant>& t) { return elapsed(*t, now) > kNodeFreshness; };
  // Two or more failed queries in a row make a contact Bad, but only after it has been asked at
  // least once.
  if (last_request && errors_in_a_row > 1) return NodeStatus::Bad;
  // A fresh answer makes the contact Good. For example, with last_response 100 s ago and
  // last_request set, the contact is Good.
  if (last_request && last_response && fresh(last_response)) return NodeStatus::Good;
  // A contact that has answered at some point and has queried us within 900 seconds is also Good.
  if (last_request && last_response && last_query && fresh(last_query)) return NodeStatus::Good;
  // A contact with stale activity is only Questionable when no request of ours is pending within
  // the freshness window. A node we just asked stays Unknown until it answers or errors.
  const bool not_asked_lately = !last_request || stale(last_request);
  if (last_query && stale(last_query) && not_asked_lately) return NodeStatus::Questionable;
  if (last_response && stale(last_response) && not_asked_lately) return NodeStatus::Questionable;
  // A contact with no recorded times, as after loading, lands here.
  return NodeStatus::Unknown;
}

std::string RoutingTableNode::debug_string() const {
  return DebugRecord("RoutingTableNode")
      .field("id", id.to_hex())
      .field("addr", to_string(addr))
      .field("last_request", render_instant(last_request))
      .field("last_response", render_instant(last_response))
      .field("last_query", render_instant(last_query))
      .field("errors_in_a_row", std::to_string(errors_in_a_row))
      .finish();
}

Id20 BucketTreeIteratorItem::random_within(const RandomFill& random) const {
  Id20 id = Id20::random(random);
  // A leaf of 2^bits ids fixes its first 160 - bits bit positions, as set_bit numbers them. Those
  // are copied from start and the rest stay random. For example, bits 158 copies 2 bits.
  const unsigned fixed = 160u - bits;
  for (unsigned k = 0; k < fixed; ++k) id.set_bit(k, start.bit(k));
  return id;
}

BucketTree::BucketTree(Instant now) {
  // The root spans all ids with 160 free bits. It sits at position 0, where leaf_of and check
  // expect it.
  data_.push_back({160, Id20::filled(0x00), Id20::filled(0xff), LeafBucket{{}, now}});
}

std::size_t BucketTree::leaf_of(const Id20& id) const {
  std::size_t pos = 0;
  while (const auto* lr = std::get_if<LeftRight>(&data_[pos].data)) {
    // Whatever is not in the left half is taken to be in the right. This relies on the halves
    // exactly covering their parent, which check enforces for restored trees.
    pos = in_range(id, data_[lr->left]) ? lr->left : lr->right;
  }
  return pos;
}

RoutingTableNode* BucketTree::get_mut(const Id20& id, bool refresh, Instant now) {
  auto& leaf = std::get<LeafBucket>(data_[leaf_of(id)].data);
  for (auto& node : leaf.nodes) {
    if (node.id != id) continue;
    if (refresh) leaf.last_refreshed = now;
    return &node;
  }
  return nullptr;
}

std::vector<BucketTreeIteratorItem> BucketTree::iter() const {
  std::vector<BucketTreeIteratorItem> out;
  std::vector<std::size_t> stack{0};
  while (!stack.empty()) {
    const std::size_t pos = stack.back();
    stack.pop_back();
    if (pos >= data_.size()) continue;
    const auto& node = data_[pos];
    if (const auto* lr = std::get_if<LeftRight>(&node.data)) {
      // Right is pushed before left so that left is popped first. This yields the leaves in
      // ascending range order.
      stack.push_back(lr->right);
      stack.push_back(lr->left);
    } else {
      out.push_back({node.start, node.end_inclusive, node.bits, std::get<LeafBucket>(node.data)});
    }
  }
  return out;
}

void BucketTree::split(std::size_t position, Instant now) {
  // The split bit is the first free bit. For the root, bits 160 gives k 0: the left half clears
  // that bit in its end and the right half sets it in its start.
  const unsigned k = 160u - data_[position].bits;
  BucketTreeNode left{static_cast<std::uint8_t>(data_[position].bits - 1), data_[position].start,
                      data_[position].end_inclusive, LeafBucket{{}, now}};
  left.end_inclusive.set_bit(k, false);
  BucketTreeNode right{left.bits, data_[position].start, data_[position].end_inclusive,
                       LeafBucket{{}, now}};
  right.start.set_bit(k, true);
  // The contacts are moved out before the push_backs below, which may reallocate data_. Going
  // through the sorted list in order keeps both halves sorted.
  auto contacts = std::move(std::get<LeafBucket>(data_[position].data).nodes);
  for (auto& c : contacts) {
    auto& side = c.id < right.start ? left : right;
    std::get<LeafBucket>(side.data).nodes.push_back(std::move(c));
  }
  const std::size_t n = data_.size();
  data_.push_back(std::move(left));
  data_.push_back(std::move(right));
  // The parent is turned into a LeftRight only after its contacts have been taken. The new
  // children are the last two positions.
  data_[position].data = LeftRight{n, n + 1};
}

InsertResult RoutingTable::add_node(const Id20& id, const SocketAddr& addr, Instant now) {
  auto& tree = buckets_;
  std::size_t pos = tree.leaf_of(id);
  for (;;) {
    // The leaf is fetched again on each pass because a split reallocates data_, which invalidates
    // references taken before it.
    auto& leaf = std::get<LeafBucket>(tree.data_[pos].data);
    auto& nodes = leaf.nodes;
    if (std::any_of(nodes.begin(), nodes.end(), [&](const auto& n) { return n.id == id; })) {
      return {InsertResult::Kind::WasExisting, std::nullopt};
    }
    RoutingTableNode newcomer{id, addr};
    auto bad = std::find_if(nodes.begin(), nodes.end(),
                            [now](const auto& n) { return n.status(now) == NodeStatus::Bad; });
    if (bad != nodes.end()) {
      // The newcomer takes the Bad contact's slot, so the leaf is re-sorted. The tree's count is
      // unchanged, which is why this case still works when the tree is at max_size_.
      RoutingTableNode old = std::exchange(*bad, std::move(newcomer));
      sort_by_id(nodes);
      base::log::debug(kTarget, fmt::format("replaced bad node {}", old.debug_string()));
      leaf.last_refreshed = now;
      ++size_;
      return {InsertResult::Kind::ReplacedBad, std::move(old)};
    }
    // The size limit is checked only after the duplicate and Bad cases, so replacing a contact
    // never hits this limit.
    if (tree.size_ == tree.max_size_) {
      base::log::trace(kTarget, fmt::format("can't add node to routing table, max size of {} reached",
                                            tree.max_size_));
      return {InsertResult::Kind::Ignored, std::nullopt};
    }
    if (nodes.size() < kBucketCapacity) {
      // upper_bound keeps the leaf in ascending id order, which check requires.
      nodes.insert(std::upper_bound(nodes.begin(), nodes.end(), id,
                                    [](const Id20& v, const auto& n) { return v < n.id; }),
                   std::move(newcomer));
      leaf.last_refreshed = now;
      ++tree.size_;
      ++size_;
      return {InsertResult::Kind::Added, std::nullopt};
    }
    // A full leaf is split only when it holds the own id (and has bits left to split).
    if (!in_range(id_, tree.data_[pos]) || tree.data_[pos].bits == 0) {
      return {InsertResult::Kind::Ignored, std::nullopt};
    }
    tree.split(pos, now);
    const auto& lr = std::get<LeftRight>(tree.data_[pos].data);
    // The pass repeats in the half that covers the new id. If every contact landed on that side,
    // that half may be full and is split again.
    pos = id < tree.data_[lr.right].start ? lr.left : lr.right;
  }
}

std::vector<const RoutingTableNode*> RoutingTable::sorted_by_distance_from(const Id20& target,
                                                                          Instant now) const {
  struct Keyed {
    int rank;
    Id20 distance;
    const RoutingTableNode* node;
  };
  std::vector<Keyed> keyed;
  // size_ counts past insertions and may exceed the real contact count, so the reservation is
  // capped.
  keyed.reserve(std::min<std::uint64_t>(size_, 4096));
  for (const auto& item : buckets_.iter()) {
    for (const auto& n : item.leaf.nodes) keyed.push_back({rank(n.status(now)), n.id ^ target, &n});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // The order is by rank first, then by XOR distance to the target.
    return a.rank != b.rank ? a.rank < b.rank : a.distance < b.distance;
  });
  std::vector<const RoutingTableNode*> out;
  out.reserve(keyed.size());
  for (const auto& k : keyed) out.push_back(k.node);
  return out;
}

base::Result<void> RoutingTable::check() const {
  const auto& data = buckets_.data_;
  const auto fail = [](std::string what) { return base::Error("inconsistent routing table: " + what); };
  if (data.empty()) return fail("no root bucket");
  const auto& root = data[0];
  // The root must sit at position 0 and cover the whole id space, because leaf_of and iter start
  // there.
  if (root.bits != 160 || root.start != Id20::filled(0) || root.end_inclusive != Id20::filled(0xff)) {
    return fail("the root bucket does not cover the whole id space");
  }
  std::vector<bool> visited(data.size(), false);
  std::vector<std::size_t> stack{0};
  // visited rejects any position reached twice, which rules out cycles and shared children. It is
  // also used afterwards to find unreachable positions.
  visited[0] = true;
  std::uint64_t contacts = 0;
  while (!stack.empty()) {
    const auto& node = data[stack.back()];
    stack.pop_back();
    if (const auto* lr = std::get_if<LeftRight>(&node.data)) {
      // A split is valid only on a bucket that covers the own id and still has a free bit. This
      // mirrors the condition in add_node.
      if (node.bits == 0 || !in_range(id_, node)) return fail("a bucket is split that may not be");
      const unsigned k = 160u - node.bits;
      for (const std::size_t child : {lr->left, lr->right}) {
        if (child >= data.size() || visited[child]) return fail("a bucket position is out of range or reused");
        visited[child] = true;
        stack.push_back(child);
        // Each child's expected range is recomputed the way split builds it and must match
        // exactly.
        Id20 start = node.start, end = node.end_inclusive;
        if (child == lr->left) end.set_bit(k, false);
        else start.set_bit(k, true);
        const auto& c = data[child];
        if (c.bits != node.bits - 1 || c.start != start || c.end_inclusive != end) {
          return fail("a bucket's range is not half of its parent's");
        }
      }
      continue;
    }
    const auto& nodes = std::get<LeafBucket>(node.data).nodes;
    if (nodes.size() > kBucketCapacity) return fail("a bucket holds more than 8 contacts");
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      if (!in_range(nodes[i].id, node)) return fail("a contact lies outside its bucket");
      if (i > 0 && !(nodes[i - 1].id < nodes[i].id)) return fail("a bucket's contacts are not in ascending order");
    }
    contacts += nodes.size();
  }
  if (std::find(visited.begin(), visited.end(), false) != visited.end()) {
    return fail("a bucket is not reachable from the root");
  }
  // The stored tree size must equal the counted contacts, since add_node compares it with
  // max_size_.
  if (contacts != buckets_.size_) return fail("the tree's size differs from its number of contacts");
  if (buckets_.size_ > buckets_.max_size_) return fail("more contacts than the table's limit");
  // The table's count may exceed the tree's, because replacements raise only the former. It may
  // not be lower.
  if (size_ < buckets_.size_) return fail("the table's size is below the tree's size");
  return base::ok();
}

}  // namespace dht
