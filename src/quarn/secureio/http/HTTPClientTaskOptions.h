#pragma once
// Options of one HTTP client task. Plain value type.

namespace quarn::secureio {

class HTTPClientTaskOptions {
 public:
  // Whether the task may go through a proxy: the one given to the task, else the one of its
  // security context. Off by default: the task connects directly.
  HTTPClientTaskOptions& setAllowProxyUsage(bool allow) {
    allowProxyUsage_ = allow;
    return *this;
  }
  bool getAllowProxyUsage() const { return allowProxyUsage_; }

 private:
  bool allowProxyUsage_ = false;
};

}  // namespace quarn::secureio
