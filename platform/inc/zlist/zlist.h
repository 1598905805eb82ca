// The shell's intrusive, doubly linked list. It never allocates and does not own its items.
#pragma once

#ifdef __cplusplus

#include <cstddef>

namespace ravix {

template <typename T, typename Tag>
class List;

// The base of an item. One that stands on several lists at once derives from a node for each, told
// apart by `Tag`.
template <typename Tag = void>
class ListNode {
 public:
  constexpr ListNode() = default;
  ListNode(const ListNode&) = delete;
  ListNode& operator=(const ListNode&) = delete;

  [[nodiscard]] bool linked() const { return next_ != nullptr; }

  // Leaves whichever list holds the item; does nothing when none does.
  void unlink() {
    if (!linked()) return;
    prev_->next_ = next_;
    next_->prev_ = prev_;
    next_ = prev_ = nullptr;
  }

 private:
  template <typename, typename>
  friend class List;

  void link_before(ListNode& position) {
    next_ = &position;
    prev_ = position.prev_;
    prev_->next_ = this;
    position.prev_ = this;
  }

  ListNode* next_ = nullptr;
  ListNode* prev_ = nullptr;
};

// A zero-filled list is a valid empty one.
template <typename T, typename Tag = void>
class List {
  using Node = ListNode<Tag>;

 public:
  // Reads one step ahead, so the loop's body may unlink or free the item that it is given.
  class Iterator {
   public:
    explicit Iterator(Node* node) : node_(node), next_(node ? node->next_ : nullptr) {}
    T& operator*() const { return static_cast<T&>(*node_); }
    Iterator& operator++() { return *this = Iterator(next_); }
    bool operator==(const Iterator& other) const { return node_ == other.node_; }

   private:
    Node* node_;
    Node* next_;
  };

  [[nodiscard]] Iterator begin() const { return Iterator(head_.next_); }
  [[nodiscard]] Iterator end() const { return Iterator(head_.linked() ? &head_ : nullptr); }

  [[nodiscard]] bool empty() const { return front() == nullptr; }
  [[nodiscard]] size_t size() const {
    size_t count = 0;
    for ([[maybe_unused]] const T& item : *this) ++count;
    return count;
  }

  // Each of these gives nullptr where there is no such item.
  [[nodiscard]] T* front() const { return item_at(head_.next_); }
  [[nodiscard]] T* back() const { return item_at(head_.prev_); }
  [[nodiscard]] T* next(const T& item) const { return item_at(node(item).next_); }
  [[nodiscard]] T* previous(const T& item) const { return item_at(node(item).prev_); }
  template <typename Predicate>
  [[nodiscard]] T* find_if(Predicate matches) const {
    for (T& item : *this) {
      if (matches(item)) return &item;
    }
    return nullptr;
  }

  // The item must be on no list.
  void push_back(T& item) { node(item).link_before(ring()); }
  void push_front(T& item) { node(item).link_before(*ring().next_); }
  void insert_before(T& position, T& item) { node(item).link_before(node(position)); }

  void remove(T& item) { node(item).unlink(); }
  T* pop_front() {
    T* item = front();
    if (item) remove(*item);
    return item;
  }

 private:
  static Node& node(T& item) { return item; }
  static const Node& node(const T& item) { return item; }

  T* item_at(Node* position) const {
    return position == &head_ ? nullptr : static_cast<T*>(position);
  }

  Node& ring() {
    if (!head_.linked()) head_.next_ = head_.prev_ = &head_;
    return head_;
  }

  mutable Node head_;
};

}  // namespace ravix

#endif  // __cplusplus
