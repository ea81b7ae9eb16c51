// Singly linked lists that keep creation order: the device manager's channels and every list of
// the handle tree. Nodes own nothing but themselves; the values belong to the list's owner.
#ifndef VEL_SKF_NODE_LIST_H
#define VEL_SKF_NODE_LIST_H

#include <cstddef>

namespace vel {

template <class T>
struct Cnode {
  Cnode* next = nullptr;
  T* value = nullptr;
};

template <class T>
class CnodeList {
 public:
  CnodeList() = default;
  ~CnodeList() { Clear(); }
  CnodeList(const CnodeList&) = delete;
  CnodeList& operator=(const CnodeList&) = delete;

  // Appends at the tail; returns the new count.
  std::size_t Append(T* value) {
    auto* node = new Cnode<T>;
    node->value = value;
    Cnode<T>** link = &head_;
    std::size_t count = 1;
    while (*link != nullptr) {
      link = &(*link)->next;
      ++count;
    }
    *link = node;
    return count;
  }

  // Unlinks the first node holding `value`: 0 when found, 1 when not.
  int Remove(const T* value) {
    for (Cnode<T>** link = &head_; *link != nullptr; link = &(*link)->next) {
      if ((*link)->value == value) {
        Cnode<T>* node = *link;
        if (cursor_ == node) cursor_ = nullptr;
        *link = node->next;
        delete node;
        return 0;
      }
    }
    return 1;
  }

  bool Contains(const T* value) const {
    for (const Cnode<T>* node = head_; node != nullptr; node = node->next) {
      if (node->value == value) return true;
    }
    return false;
  }

  std::size_t Count() const {
    std::size_t count = 0;
    for (const Cnode<T>* node = head_; node != nullptr; node = node->next) ++count;
    return count;
  }

  // Walk with the list's own cursor (not safe for interleaved walks).
  T* First() {
    cursor_ = head_;
    return cursor_ != nullptr ? cursor_->value : nullptr;
  }
  T* Next() {
    if (cursor_ != nullptr) cursor_ = cursor_->next;
    return cursor_ != nullptr ? cursor_->value : nullptr;
  }

  // Walk with a caller-held cursor.
  T* First(const Cnode<T>** cursor) const {
    *cursor = head_;
    return head_ != nullptr ? head_->value : nullptr;
  }
  T* Next(const Cnode<T>** cursor) const {
    if (*cursor != nullptr) *cursor = (*cursor)->next;
    return *cursor != nullptr ? (*cursor)->value : nullptr;
  }

  // Frees every node, not the values.
  void Clear() {
    while (head_ != nullptr) {
      Cnode<T>* next = head_->next;
      delete head_;
      head_ = next;
    }
    cursor_ = nullptr;
  }

 private:
  Cnode<T>* head_ = nullptr;
  Cnode<T>* cursor_ = nullptr;
};

}  // namespace vel

#endif  // VEL_SKF_NODE_LIST_H
