#pragma once
// The outcome of an ACL request run on demand and of the portal's trigger callback: whether a
// new ACL was applied, and what went wrong when not. Plain record.

#include <string>
#include <utility>

namespace zrb::core {

class RequestResult {
 public:
  RequestResult() = default;
  RequestResult(bool success, std::string message)
      : success(success), message(std::move(message)) {}

  bool isSuccess() const { return success; }
  const std::string& getMessage() const { return message; }
  void setSuccess(bool value) { success = value; }
  void setMessage(const std::string& value) { message = value; }

 private:
  bool success = true;
  std::string message;
};

}  // namespace zrb::core
