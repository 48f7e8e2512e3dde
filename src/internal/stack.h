// An explicit stack for the walks over nested documents, so that nesting
// never uses the call stack.
#pragma once

#include <glib.h>

#include <type_traits>

namespace varnix {

// Plain records on GLib memory, used as a stack (and read by index where a
// walk needs its open levels). It grows by doubling, so a walk costs time
// linear in the number of pushes; growing moves the records with
// g_realloc, which is only sound for trivially copyable ones.
template <class T> class stack {
  static_assert(std::is_trivially_copyable_v<T>, "stack moves its records with g_realloc");

 public:
  stack() = default;
  stack(const stack &) = delete;
  stack &operator=(const stack &) = delete;
  // A stack that never grew has nothing to release: no call for it.
  ~stack() {
    if (items_ != nullptr) g_free(items_);
  }

  bool empty() const { return size_ == 0; }
  gsize size() const { return size_; }
  T &operator[](gsize i) { return items_[i]; }
  const T &operator[](gsize i) const { return items_[i]; }
  T &top() { return items_[size_ - 1]; }
  // A reference from top() or [] does not survive a push.
  void push(const T &item) {
    if (size_ == capacity_) {
      capacity_ = capacity_ == 0 ? 16 : capacity_ * 2;
      items_ = static_cast<T *>(g_realloc_n(items_, capacity_, sizeof(T)));
    }
    items_[size_++] = item;
  }
  T pop() { return items_[--size_]; }
  // Drops the records from size on.
  void truncate(gsize size) { size_ = size; }

 private:
  T *items_ = nullptr;
  gsize size_ = 0;
  gsize capacity_ = 0;
};

}  // namespace varnix
