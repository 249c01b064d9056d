// The routing table: contacts in a tree of buckets of at most 8, split only around the own id,
// rated Good/Questionable/Bad/Unknown from their exchange times. A plain structure without
// locks: one strand owns it; time and randomness come from the caller.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "dht/id20.hpp"
#include "dht/net_addr.hpp"
#include "dht/time_text.hpp"

namespace dht {

enum class NodeStatus : std::uint8_t { Good, Questionable, Bad, Unknown };
std::string_view to_string(NodeStatus status);

// How long an exchange keeps a contact fresh.
inline constexpr std::chrono::seconds kNodeFreshness{900};
inline constexpr std::size_t kBucketCapacity = 8;

struct RoutingTableNode {
  Id20 id;
  SocketAddr addr;
  std::optional<Instant> last_request;   // we last asked it
  std::optional<Instant> last_response;  // it last answered us
  std::optional<Instant> last_query;     // it last asked us
  std::uint64_t errors_in_a_row = 0;     // failed queries since its last answer

  NodeStatus status(Instant now) const;
  std::string debug_string() const;
  friend bool operator==(const RoutingTableNode&, const RoutingTableNode&) = default;
};

struct LeafBucket {
  std::vector<RoutingTableNode> nodes;  // ascending id, at most 8
  Instant last_refreshed;
};

// Positions of the two halves in the tree's node list.
struct LeftRight {
  std::size_t left = 0;
  std::size_t right = 0;
};

using BucketTreeNodeData = std::variant<LeafBucket, LeftRight>;

// One range of the id space: 2^bits ids from start to end_inclusive.
struct BucketTreeNode {
  std::uint8_t bits = 160;
  Id20 start;
  Id20 end_inclusive;
  BucketTreeNodeData data;
};

// A read-only view of one leaf.
struct BucketTreeIteratorItem {
  const Id20& start;
  const Id20& end_inclusive;
  std::uint8_t bits;
  const LeafBucket& leaf;

  // A uniformly random id inside the leaf's range.
  Id20 random_within(const RandomFill& random) const;
};

class BucketTree {
 public:
  static constexpr std::uint64_t kDefaultMaxSize = 512;

  // One empty leaf over the whole id space.
  explicit BucketTree(Instant now);
  // A tree as restored from the state file; see RoutingTable::check.
  BucketTree(std::vector<BucketTreeNode> data, std::uint64_t size, std::uint64_t max_size)
      : data_(std::move(data)), size_(size), max_size_(max_size) {}

  // The contact with this id, or null. With `refresh`, its leaf counts as refreshed now.
  RoutingTableNode* get_mut(const Id20& id, bool refresh, Instant now);
  // Every leaf, in ascending order of their ranges.
  std::vector<BucketTreeIteratorItem> iter() const;

  const std::vector<BucketTreeNode>& data() const { return data_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t max_size() const { return max_size_; }

 private:
  friend class RoutingTable;
  std::size_t leaf_of(const Id20& id) const;
  void split(std::size_t position, Instant now);

  std::vector<BucketTreeNode> data_;
  std::uint64_t size_ = 0;      // contacts in the tree
  std::uint64_t max_size_ = kDefaultMaxSize;
};

struct InsertResult {
  enum class Kind { WasExisting, ReplacedBad, Added, Ignored };
  Kind kind;
  std::optional<RoutingTableNode> replaced;  // the contact pushed out, for ReplacedBad
};

class RoutingTable {
 public:
  RoutingTable(const Id20& own_id, Instant now) : id_(own_id), buckets_(now) {}
  RoutingTable(const Id20& own_id, std::uint64_t size, BucketTree buckets)
      : id_(own_id), size_(size), buckets_(std::move(buckets)) {}

  InsertResult add_node(const Id20& id, const SocketAddr& addr, Instant now);
  // All contacts, Good first, then Questionable, Unknown and Bad; within a rank the closest
  // to `target` (XOR) first. The pointers live as long as the table is not changed.
  std::vector<const RoutingTableNode*> sorted_by_distance_from(const Id20& target, Instant now) const;

  // Whether a restored table keeps every rule the operations rely on: positions in range,
  // no cycles, ranges that halve down from the whole id space, splits only around the own id,
  // at most 8 contacts per leaf inside its range in ascending order, sizes that agree.
  base::Result<void> check() const;

  const Id20& id() const { return id_; }
  std::uint64_t size() const { return size_; }
  BucketTree& buckets() { return buckets_; }
  const BucketTree& buckets() const { return buckets_; }

 private:
  Id20 id_;
  std::uint64_t size_ = 0;  // insertions that added or replaced, for capacity hints
  BucketTree buckets_;
};

}  // namespace dht
