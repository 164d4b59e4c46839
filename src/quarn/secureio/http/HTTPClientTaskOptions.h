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

  // Whether the task may send its request on an idle connection that an earlier task of the same
  // client context left open to the same server (same security context and proxy), and leave
  // its own open for the next one. On by default; off: a new connection, closed at the end.
  HTTPClientTaskOptions& setReuseConnection(bool reuse) {
    reuseConnection_ = reuse;
    return *this;
  }
  bool getReuseConnection() const { return reuseConnection_; }

 private:
  bool allowProxyUsage_ = false;
  bool reuseConnection_ = true;
};

}  // namespace quarn::secureio
