// MapWrapper and ListWrapper.
#include "engine/system/containers.h"

#include "engine/system/trace.h"

namespace engine {

// Implements an id-ordered map and a doubly linked list whose nodes are allocated on insertion and
// deleted on erasure or destruction. A node pointer obtained from a lookup or a walk is therefore
// good only until that node is erased or replaced. The map steps by searching for the node's id,
// the list by following its links.
MapWrapper::~MapWrapper() {
  if (!map_.empty()) Trace::Add(kTraceMemory, kTraceUtility, -1, "Potential memory leak in MapWrapper");
  for (auto& e : map_) delete e.second;
}

int MapWrapper::Insert(int id, void* item) {
  auto it = map_.find(id);
  if (it != map_.end()) {
    // Reusing an id replaces the node, so earlier pointers to the old one dangle. The item it
    // pointed to is not touched.
    delete it->second;
    it->second = new MapItem(id, item);
  } else {
    map_[id] = new MapItem(id, item);
  }
  return 0;
}

int MapWrapper::Erase(MapItem* item) {
  if (!item) return -1;
  auto it = map_.find(item->GetId());
  // A node from elsewhere that merely shares the id is refused.
  if (it == map_.end() || it->second != item) return -1;
  delete it->second;
  map_.erase(it);
  return 0;
}

int MapWrapper::Erase(int id) {
  auto it = map_.find(id);
  if (it == map_.end()) return -1;
  delete it->second;
  map_.erase(it);
  return 0;
}

MapItem* MapWrapper::First() const { return map_.empty() ? nullptr : map_.begin()->second; }
MapItem* MapWrapper::Last() const { return map_.empty() ? nullptr : map_.rbegin()->second; }

MapItem* MapWrapper::Next(MapItem* item) const {
  if (!item) return nullptr;
  // With ids 2, 5 and 9, Next of 5 gives 9 and Previous of 5 gives 2.
  auto it = map_.upper_bound(item->GetId());
  return it == map_.end() ? nullptr : it->second;
}

MapItem* MapWrapper::Previous(MapItem* item) const {
  if (!item) return nullptr;
  auto it = map_.lower_bound(item->GetId());
  if (it == map_.begin()) return nullptr;
  return (--it)->second;
}

MapItem* MapWrapper::Find(int id) const {
  auto it = map_.find(id);
  return it == map_.end() ? nullptr : it->second;
}

ListWrapper::ListWrapper() = default;

ListWrapper::~ListWrapper() {
  if (!Empty()) Trace::Add(kTraceMemory, kTraceUtility, -1, "Potential memory leak in ListWrapper");
  while (first_) {
    ListItem* next = first_->next_;
    delete first_;
    first_ = next;
  }
}

void ListWrapper::PushBackImpl(ListItem* item) {
  ScopedCriticalSection l(critical_section_);
  item->prev_ = last_;
  if (last_) last_->next_ = item;
  else first_ = item;
  last_ = item;
  ++size_;
}

int ListWrapper::PushBack(const void* ptr) {
  PushBackImpl(new ListItem(ptr));
  return 0;
}

int ListWrapper::PushBack(unsigned int item_id) {
  PushBackImpl(new ListItem(item_id));
  return 0;
}

int ListWrapper::PushFront(const void* ptr) {
  ScopedCriticalSection l(critical_section_);
  ListItem* item = new ListItem(ptr);
  item->next_ = first_;
  if (first_) first_->prev_ = item;
  else last_ = item;
  first_ = item;
  ++size_;
  return 0;
}

// On an empty list the pops pass null to Erase and return -1.
int ListWrapper::PopFront() { return Erase(first_); }
int ListWrapper::PopBack() { return Erase(last_); }

int ListWrapper::Erase(ListItem* item) {
  if (!item) return -1;
  // A missing neighbour means the node is at an end, so first_ or last_ moves instead. The item
  // must belong to this list.
  if (item->prev_) item->prev_->next_ = item->next_;
  else first_ = item->next_;
  if (item->next_) item->next_->prev_ = item->prev_;
  else last_ = item->prev_;
  delete item;
  --size_;
  return 0;
}

}  // namespace engine
