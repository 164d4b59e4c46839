#include "shared/io/CommandLineErrorText.h"

namespace zrb::io {

namespace po = boost::program_options;

namespace {

// The option's name as typed, without anything that may be its value: what follows "=" of a long
// option, what follows the letter of a short one ("-pvalue").
std::string nameOnly(std::string name) {
  const std::size_t equals = name.find('=');
  if (equals != std::string::npos) name.erase(equals);
  if (name.size() > 2 && name[0] == '-' && name[1] != '-') name.erase(2);
  return name;
}

}  // namespace

std::string commandLineErrorText(const po::error& error) {
  const auto* named = dynamic_cast<const po::error_with_option_name*>(&error);
  // Errors without an option quote nothing that was typed.
  if (named == nullptr) return error.what();
  const std::string name = "'" + nameOnly(named->get_option_name()) + "'";
  if (dynamic_cast<const po::unknown_option*>(&error) != nullptr) {
    return "unrecognised option " + name;
  }
  if (dynamic_cast<const po::ambiguous_option*>(&error) != nullptr) {
    return "option " + name + " is ambiguous";
  }
  if (dynamic_cast<const po::multiple_occurrences*>(&error) != nullptr) {
    return "option " + name + " cannot be specified more than once";
  }
  if (dynamic_cast<const po::required_option*>(&error) != nullptr) {
    return "the option " + name + " is required but missing";
  }
  if (const auto* syntax = dynamic_cast<const po::invalid_syntax*>(&error)) {
    switch (syntax->kind()) {
      case po::invalid_syntax::missing_parameter:
        return "the required argument for option " + name + " is missing";
      case po::invalid_syntax::extra_parameter:
        return "option " + name + " does not take any arguments";
      default:
        return "option " + name + " is malformed";
    }
  }
  if (dynamic_cast<const po::validation_error*>(&error) != nullptr) {
    return "the argument for option " + name + " is invalid";
  }
  return "option " + name + " is malformed";
}

}  // namespace zrb::io
