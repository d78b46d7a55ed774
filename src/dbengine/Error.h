#pragma once
// The engine's one error type: a statement or a file it cannot handle. The message says what
// was wrong and where (file name, offset, record, position in the statement).
#include <stdexcept>
#include <string>

namespace dbe {

class DbError : public std::runtime_error {
 public:
  explicit DbError(const std::string& what) : std::runtime_error(what) {}
};

// Thrown where a file's contents contradict themselves or its size; distinct from our own bugs.
class CorruptFile : public DbError {
 public:
  CorruptFile(const std::string& file, const std::string& what)
      : DbError(file + ": " + what), file_(file) {}
  const std::string& file() const { return file_; }

 private:
  std::string file_;
};

}  // namespace dbe
