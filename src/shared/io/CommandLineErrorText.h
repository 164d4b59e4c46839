#pragma once
// The text that reports a command-line option error. Boost's own texts may quote the option as
// it was typed, value and all ("--proxy-auth-pasword=secret" with a typo in the name), so a
// mistyped secret option would end up in the log: this text names the option and never carries
// a value. Stateless; any thread.

#include <boost/program_options/errors.hpp>
#include <string>

namespace zrb::io {

std::string commandLineErrorText(const boost::program_options::error& error);

}  // namespace zrb::io
