#pragma once
// The engine's one error type: a statement or a file it cannot handle. The message says what
// was wrong and where (file name, offset, record, position in the statement).
//
// An error carries a code from the catalogue (MessageList.h) and its arguments, so the query
// component can render it in the user's language; what() is always the English text. Errors
// built from a plain string (code Msg::Text) are shown as they are.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace dbe {

enum class Msg : unsigned short {
  Text = 0,  // free English text, not in the catalogue
#define DBE_MESSAGE(code, text) code,
#include "dbengine/MessageList.h"
#undef DBE_MESSAGE
};

struct MessageEntry {
  Msg code;
  const char* name;     // the code's name
  const char* english;  // its text, %1..%9 for the arguments
  const char* comment;  // what tells it from another code of the same text ("" when none)
};

// Every code of the catalogue, in order.
const std::vector<MessageEntry>& messageCatalogue();
// The English text of a code; empty for Msg::Text.
const char* messageEnglish(Msg code);
// `text` with %1..%9 replaced by the arguments (a missing one by nothing); "%%" is a "%".
// An argument made by nested() is rendered as its own message.
std::string formatMessage(std::string_view text, const std::vector<std::string>& args);

class DbError;
// An argument that is itself a message of the catalogue (a reason inside a message), so that it
// is rendered in the same language as the message around it.
std::string nested(Msg code, const std::vector<std::string>& args = {});
std::string nested(const DbError& e);
// The code and arguments of an argument made by nested(); false for plain text.
bool unnest(std::string_view arg, Msg& code, std::vector<std::string>& args);
// A reason made by nested() (or plain text, as it is) in English, for those that print it.
std::string englishText(std::string_view reason);
// Several reasons given as one ("a; b; c"), each rendered in the language of the message around it.
std::string joinedReasons(const std::vector<std::string>& reasons);

class DbError : public std::runtime_error {
 public:
  explicit DbError(const std::string& what) : std::runtime_error(what), args_{what} {}
  DbError(Msg code, std::vector<std::string> args)
      : std::runtime_error(formatMessage(messageEnglish(code), args)), code_(code), args_(std::move(args)) {}
  Msg code() const noexcept { return code_; }
  // For Msg::Text, the one argument is the text.
  const std::vector<std::string>& args() const noexcept { return args_; }

 private:
  Msg code_ = Msg::Text;
  std::vector<std::string> args_;
};

// An error whose whole text is a reason made by nested() (or plain text).
DbError errorFrom(std::string_view reason);

// Thrown where a file's contents contradict themselves or its size; distinct from our own bugs.
class CorruptFile : public DbError {
 public:
  CorruptFile(const std::string& file, const std::string& what)
      : DbError(Msg::DamagedFile, {file, what}), file_(file) {}
  // With a code whose first argument is the file.
  CorruptFile(Msg code, const std::string& file, std::vector<std::string> more)
      : DbError(code, withFirst(file, std::move(more))), file_(file) {}
  const std::string& file() const { return file_; }

 private:
  static std::vector<std::string> withFirst(const std::string& f, std::vector<std::string> v) {
    v.insert(v.begin(), f);
    return v;
  }
  std::string file_;
};

// A write refused because another program changed the table after the records it names were
// read (a family whose record numbers do not survive such a change): nothing was written, and
// selecting the records again from the table as it is now and retrying is safe.
class TableChanged : public DbError {
 public:
  using DbError::DbError;
};

}  // namespace dbe
