// Partition grouping by cost search.
#include "engine/rtp/vp8_partition_grouper.h"

#include <algorithm>
#include <climits>
#include <deque>

namespace engine {

namespace {

// Chooses packet boundaries by searching a binary tree in which each node places one partition,
// either on the open packet or at the start of a new one. GroupPartitions roots the tree at
// partition 0, Search descends while Expand creates children on demand, and the parent links of
// the winning leaf give the packet numbers. Nodes belong to the Tree's deque, so their pointers
// die with it. FragmentCount is separate and weighs the same kind of cost for splitting one large
// partition.
struct Node {
  Node* parent = nullptr;
  int size = 0;               // this packet's size so far
  size_t next = 0;            // index of the next partition to place
  size_t partition = 0;       // the partition this node placed
  int max_parent = 0;         // largest finished packet before this one
  int min_parent = INT_MAX;   // smallest finished packet before this one
  bool packet_start = false;
  int packets = 1;
  Node* children[2] = {nullptr, nullptr};
  bool expanded = false;
};

class Tree {
 public:
  Tree(const std::vector<size_t>& sizes, int limit, int penalty) : sizes_(sizes), limit_(limit), penalty_(penalty) {}

  // Needs a non-empty size list. Earlier packet sizes enter as if already finished, which pulls
  // this run towards them.
  Node* MakeRoot(int prior_min, int prior_max) {
    Node& root = nodes_.emplace_back();
    root.size = static_cast<int>(sizes_[0]);
    root.next = 1;
    root.partition = 0;
    root.packet_start = true;
    if (prior_min >= 0 && prior_max >= 0) {
      root.min_parent = prior_min;
      root.max_parent = prior_max;
    }
    return &root;
  }

  // The open packet can still grow, so it counts towards the largest size at once but towards the
  // smallest just at a leaf. This makes the cost a lower bound that cannot fall further down the
  // tree. Finished packets of 700 and 500 with penalty 6 cost 200 + 12 = 212.
  int Cost(const Node* n) const {
    const bool finished = n->next >= sizes_.size();
    const int largest = std::max(n->max_parent, n->size);
    const int smallest = finished ? std::min(n->min_parent, n->size) : n->min_parent;
    return largest - smallest + n->packets * penalty_;
  }

  void Expand(Node* n) {
    if (n->expanded) return;
    n->expanded = true;
    if (n->next >= sizes_.size()) return;
    const int next_size = static_cast<int>(sizes_[n->next]);
    if (n->size + next_size <= limit_) {
      Node& left = nodes_.emplace_back();
      left.parent = n;
      left.size = n->size + next_size;
      left.next = n->next + 1;
      left.partition = n->next;
      left.max_parent = n->max_parent;
      left.min_parent = n->min_parent;
      left.packets = n->packets;
      n->children[0] = &left;
    }
    // A packet holding just empty partitions is not closed. The next partition then joins it,
    // which fits because sizes are at most limit.
    if (n->size > 0) {
      Node& right = nodes_.emplace_back();
      right.parent = n;
      right.size = next_size;
      right.next = n->next + 1;
      right.partition = n->next;
      // Starting a new packet finishes the parent's, so its size now enters the range.
      right.max_parent = std::max(n->max_parent, n->size);
      right.min_parent = std::min(n->min_parent, n->size);
      right.packet_start = true;
      right.packets = n->packets + 1;
      n->children[1] = &right;
    }
  }

  Node* Search(Node* n) {
    Expand(n);
    Node* left = n->children[0];
    Node* right = n->children[1];
    if (left == nullptr && right == nullptr) return n;
    if (left == nullptr) return Search(right);
    if (right == nullptr) return Search(left);
    // A tie goes to the left child, which continues the packet.
    Node* first = Cost(left) <= Cost(right) ? left : right;
    Node* second = first == left ? right : left;
    Node* best = Search(first);
    // As costs do not fall with depth, a sibling already dearer than the best leaf can be skipped
    // without losing a better answer.
    if (Cost(second) <= Cost(best)) {
      Node* other = Search(second);
      if (Cost(other) < Cost(best)) best = other;
    }
    return best;
  }

 private:
  const std::vector<size_t>& sizes_;
  int limit_;
  int penalty_;
  std::deque<Node> nodes_;  // stable addresses for the parent and child links
};

}  // namespace

PartitionGrouping GroupPartitions(const std::vector<size_t>& sizes, int limit, int penalty, int prior_min,
                                  int prior_max) {
  PartitionGrouping grouping;
  if (sizes.empty()) return grouping;
  Tree tree(sizes, limit, penalty);
  Node* leaf = tree.Search(tree.MakeRoot(prior_min, prior_max));
  grouping.packet_of_partition.assign(sizes.size(), 0);
  std::vector<int> packet_sizes(static_cast<size_t>(leaf->packets), 0);
  int packet = leaf->packets - 1;
  // Walks from last partition to first, stepping the number down after each packet's first
  // partition. Sizes 300, 400 and 500 with limit 1000 and penalty 6 end as 0, 0, 1.
  for (Node* n = leaf; n != nullptr; n = n->parent) {
    grouping.packet_of_partition[n->partition] = packet;
    packet_sizes[static_cast<size_t>(packet)] += static_cast<int>(sizes[n->partition]);
    if (n->packet_start) --packet;
  }
  grouping.min_size = *std::min_element(packet_sizes.begin(), packet_sizes.end());
  grouping.max_size = *std::max_element(packet_sizes.begin(), packet_sizes.end());
  return grouping;
}

int FragmentCount(int size, int limit, int penalty, int min_size, int max_size) {
  if (size <= 0 || limit <= 0) return 1;
  const int fewest = (size + limit - 1) / limit;
  // Without a known range there is nothing to match, so the fewest fragments win.
  if (min_size < 1 || max_size < 0) return fewest;
  const int most = (size + min_size - 1) / min_size;
  int best = fewest;
  int best_cost = INT_MAX;
  // For 2500 bytes, limit 1194, penalty 6 and range 600 to 700, counts 3, 4 and 5 cost 152, 24 and
  // 130, so 4 is chosen. Equal costs keep the smaller count.
  for (int n = fewest; n <= most; ++n) {
    const int fragment = (size + n - 1) / n;
    if (fragment > limit) continue;
    int cost = n * penalty;
    if (fragment < min_size)
      cost += min_size - fragment;
    else if (fragment > max_size)
      cost += fragment - max_size;
    if (cost < best_cost) {
      best_cost = cost;
      best = n;
    }
  }
  return best;
}

}  // namespace engine
