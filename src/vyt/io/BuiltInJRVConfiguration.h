#pragma once
// The pairing-service configuration that the configurator uses when no file is named: a compact
// "jrvConfiguration" document whose URL and key are settings of the build (ZRB_JRV_URL,
// ZRB_JRV_PUBLIC_KEY). Constant data; any thread.

#include <string>

namespace zrb::io::vyt {

std::string builtInJRVConfigurationText();

}  // namespace zrb::io::vyt
