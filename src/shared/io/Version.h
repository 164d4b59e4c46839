#pragma once
// The program version text: "<major>.<minor>.<patch>-<source revision>". It goes into the
// "X-ZRB-Version" header, the "ZRB_VERSION" system-information item and each program's version
// line. Constant data; any thread.

#include <string>

namespace zrb::io {

std::string getVersionString();

}  // namespace zrb::io
