#pragma once
// Errors of the database layer as the windows know them.
#include <stdexcept>
#include <string>

#include <QString>

namespace engine {

// Any error of the database layer (a field lookup that fails, a value that does not parse).
class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const QString& msg) : std::runtime_error(msg.toStdString()) {}
  QString message() const { return QString::fromUtf8(what()); }
};

// The engine could not run a statement or open a table; the message says what and where.
class EDBEngineError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

}  // namespace engine
