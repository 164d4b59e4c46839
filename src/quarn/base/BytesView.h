#pragma once
// A read-only view of bytes owned elsewhere (a text, a buffer): what an operation that only copies
// bytes takes, so that callers need not build a byte vector first. Plain value; the viewed bytes
// must outlive it.

#include <cstddef>
#include <string_view>

namespace quarn::base {

class BytesView {
 public:
  constexpr BytesView() noexcept = default;
  constexpr BytesView(const unsigned char* data, std::size_t size) noexcept
      : data_(data), size_(size) {}

  static BytesView fromString(std::string_view text) noexcept {
    return BytesView(reinterpret_cast<const unsigned char*>(text.data()), text.size());
  }
  template <typename Bytes>
  static BytesView fromBytes(const Bytes& bytes) noexcept {
    return BytesView(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  }

  const unsigned char* data() const noexcept { return data_; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  std::string_view asText() const noexcept {
    return std::string_view(reinterpret_cast<const char*>(data_), size_);
  }

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace quarn::base
