#pragma once
// Settings of a plain TLS server stream (server authentication only: the portal endpoint). See
// TLSContextSettings for ownership and threads.

#include <memory>

#include "quarn/secureio/tls/TLSContextSettings.h"

namespace quarn::secureio {

class TLSServerContextSettings : public TLSContextSettings {
 public:
  static std::shared_ptr<TLSServerContextSettings> createSettings() {
    return std::shared_ptr<TLSServerContextSettings>(new TLSServerContextSettings());
  }

 protected:
  TLSServerContextSettings() = default;
};

}  // namespace quarn::secureio
