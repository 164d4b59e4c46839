#pragma once
// Common base of the programs' own exceptions. It only carries the text given by the code that
// raises it; the subclasses name the kind of failure. Constructors never log: whoever raises an
// exception logs first when a trace is needed. Immutable after construction; safe to read from
// any thread.

#include <exception>
#include <string>

namespace zrb::exception {

class QuarnGatewayException : public std::exception {
 public:
  explicit QuarnGatewayException(const std::string& message);
  ~QuarnGatewayException() override;

  // The stored text itself; valid as long as the exception object lives.
  const char* what() const noexcept override;
  virtual std::string getMessage() const;
  virtual std::string getName() const;

 private:
  std::string message;
};

}  // namespace zrb::exception
