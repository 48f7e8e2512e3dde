// An owner for error chains, released with varnix_error_free on every path.
#pragma once

#include "varnix_error.h"

namespace varnix {

// An owned error chain. out() lends it to the operations that start or
// append to a chain through a varnix_error ** (the library's calling
// convention); reset() releases it and leaves it empty.
class error_chain {
 public:
  error_chain() = default;
  explicit error_chain(varnix_error *head) noexcept : head_(head) {}
  error_chain(const error_chain &) = delete;
  error_chain &operator=(const error_chain &) = delete;
  ~error_chain() { varnix_error_free(head_); }

  varnix_error *get() const noexcept { return head_; }
  varnix_error **out() noexcept { return &head_; }
  explicit operator bool() const noexcept { return head_ != nullptr; }
  void reset() noexcept {
    varnix_error_free(head_);
    head_ = nullptr;
  }
  varnix_error *release() noexcept {
    varnix_error *head = head_;
    head_ = nullptr;
    return head;
  }

 private:
  varnix_error *head_ = nullptr;
};

}  // namespace varnix
