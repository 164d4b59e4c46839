#pragma once
// Program data attached to an extension (IMultiplexExtension::setExtensionData). Opaque to the
// layer; the extension owns it and releases it with itself. Program code derives from it and
// finds its own type again with dynamic_pointer_cast.

namespace quarn::io {

class IMultiplexExtensionData {
 public:
  virtual ~IMultiplexExtensionData() = default;
};

}  // namespace quarn::io
