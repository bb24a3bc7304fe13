// The engine's ordered map (id → item) and locked doubly linked list. Both own their
// nodes, never the items; the map has no lock and the list locks only its pushes, so
// owners guard every other use with their own locks.
#pragma once

#include <cstdint>
#include <map>

#include "engine/system/sync.h"

namespace engine {

class MapItem {
 public:
  MapItem(int id, void* item) : item_id_(id), item_pointer_(item) {}
  virtual ~MapItem() = default;
  int GetId() const { return item_id_; }
  void* GetItem() const { return item_pointer_; }
  void SetItem(void* p) { item_pointer_ = p; }

 private:
  int item_id_;
  void* item_pointer_;
};

class MapWrapper {
 public:
  MapWrapper() = default;
  ~MapWrapper();
  int Insert(int id, void* item);
  int Erase(MapItem* item);
  int Erase(int id);
  int Size() const { return static_cast<int>(map_.size()); }
  MapItem* First() const;
  MapItem* Last() const;
  MapItem* Next(MapItem* item) const;
  MapItem* Previous(MapItem* item) const;
  MapItem* Find(int id) const;

 private:
  std::map<int, MapItem*> map_;
};

class ListItem {
  friend class ListWrapper;

 public:
  explicit ListItem(const void* item) : item_(item) {}
  explicit ListItem(unsigned int item) : item_(nullptr), item_value_(item) {}
  virtual ~ListItem() = default;
  void* GetItem() const { return const_cast<void*>(item_); }
  unsigned int GetUnsignedItem() const { return item_value_; }

 private:
  ListItem* next_ = nullptr;
  ListItem* prev_ = nullptr;
  const void* item_;
  unsigned int item_value_ = 0;
};

class ListWrapper {
 public:
  ListWrapper();
  virtual ~ListWrapper();
  unsigned int GetSize() const { return size_; }
  int PushBack(const void* ptr);
  int PushBack(unsigned int item_id);
  int PushFront(const void* ptr);
  int PopFront();
  int PopBack();
  bool Empty() const { return !first_ && !last_; }
  ListItem* First() const { return first_; }
  ListItem* Last() const { return last_; }
  ListItem* Next(ListItem* item) const { return item ? item->next_ : nullptr; }
  ListItem* Previous(ListItem* item) const { return item ? item->prev_ : nullptr; }
  int Erase(ListItem* item);

 private:
  void PushBackImpl(ListItem* item);
  CriticalSectionWrapper critical_section_;
  ListItem* first_ = nullptr;
  ListItem* last_ = nullptr;
  unsigned int size_ = 0;
};

}  // namespace engine
