#pragma once
// A Boost.JSON memory resource whose blocks are wiped before they go back to the heap: for
// documents and parser stacks that hold secrets, such as the configuration's passwords.
// Stateless; any thread.

#include <boost/json/memory_resource.hpp>
#include <cstddef>

namespace zrb::io {

class WipingMemoryResource final : public boost::json::memory_resource {
 private:
  void* do_allocate(std::size_t bytes, std::size_t alignment) override;
  void do_deallocate(void* block, std::size_t bytes, std::size_t alignment) override;
  bool do_is_equal(const boost::json::memory_resource& other) const noexcept override;
};

}  // namespace zrb::io
