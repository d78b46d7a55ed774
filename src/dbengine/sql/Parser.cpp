// Tokenizer and recursive-descent parser. The parser binds as it goes: FROM opens the table, so
// field names in WHERE and ORDER BY are resolved against its fields at once, and each
// comparison is compiled for its field's type (a bad literal is reported where it stands).
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "Condition.h"
#include "Sql.h"
#include "dbengine/CodePage.h"
#include "dbengine/Error.h"

namespace dbe::sql {

// Turns the text of one statement into a Statement that select() and execute() can run: verb, open
// table, condition tree, sort fields and bound values. prepare() copies the text, then Parser cuts
// all of it into tokens before it looks at the grammar, so a stray quote is reported before the
// table is looked for. The descent then moves one shared index, k_, over the tokens and fills the
// Statement as it goes, which is why the table must be parsed before anything that names a field.
// Errors found on the way surface as DbError, those about the text with a character position. The
// date, time, name and path helpers at the end keep no state.
Statement::Statement() = default;
Statement::~Statement() = default;

namespace {

enum class Tok { Word, String, Number, Op, LParen, RParen, Comma, Star, Semi, End };

// pos and end are byte offsets into the source, end being one past the token, closing quote
// included. matchField() cuts the source with them to get a name back with its original blanks.
struct Token {
  Tok kind = Tok::End;
  std::string text;  // Word/Op/Number: as written; String: the value (quotes undone)
  size_t pos = 0, end = 0;
  double num = 0;
};

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }
// strchr also finds the terminating NUL, so without the test a NUL byte would count as a
// delimiter. tokenize() has no branch for it and would add empty words forever without advancing.
// For the same reason each character listed here needs its own branch there.
bool isDelim(char c) { return isSpace(c) || (c != '\0' && std::strchr("\"()=<>!,;*", c) != nullptr); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Accepts an optional sign, digits with at most one dot, and an optional exponent, and the whole
// word must be used up. Digits on either side of the dot count together, so "5." and ".5" pass
// while "." and "+" do not. out is written only on success.
bool readsAsNumber(const std::string& w, double& out) {
  size_t i = 0, n = w.size();
  if (i < n && (w[i] == '+' || w[i] == '-')) ++i;
  size_t digits = 0;
  while (i < n && isDigit(w[i])) ++i, ++digits;
  if (i < n && w[i] == '.') {
    ++i;
    while (i < n && isDigit(w[i])) ++i, ++digits;
  }
  if (!digits) return false;
  if (i < n && (w[i] == 'e' || w[i] == 'E')) {
    ++i;
    if (i < n && (w[i] == '+' || w[i] == '-')) ++i;
    size_t e = 0;
    while (i < n && isDigit(w[i])) ++i, ++e;
    // An exponent mark needs at least one digit: "1e" stays a word and may then name a field.
    if (!e) return false;
  }
  if (i != n) return false;
  out = std::strtod(w.c_str(), nullptr);  // digits, sign, '.' only: no locale at stake in "C"
  return true;
}

// Capital of a letter of the Latin, Greek and Cyrillic alphabets (field names are written in
// those); other characters as they are.
uint32_t foldCase(uint32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  // 0xF7 is the division sign, which sits among the small letters; subtracting 32 would turn it
  // into the multiplication sign.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 32;
  if (c == 0xFF) return 0x178;
  if (c >= 0x100 && c <= 0x17F) {  // Latin Extended-A: capital and small side by side
    // These break the pairing of neighbours and stay as they are.
    if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return c;
    // In these two stretches the capital is the odd code, so 0x13A gives 0x139. In the rest of the
    // block it is the even one, so 0x101 gives 0x100.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c & 1 ? c : c - 1;
    return c & ~1u;
  }
  // Must come before the Greek range, which contains 0x3C2 and would map it to 0x3A2 instead of
  // the capital sigma.
  if (c == 0x3C2) return 0x3A3;                  // final sigma
  if (c >= 0x3B1 && c <= 0x3C9) return c - 32;   // Greek
  if (c >= 0x430 && c <= 0x44F) return c - 32;   // Cyrillic
  if (c >= 0x450 && c <= 0x45F) return c - 80;
  return c;
}

// Used for one run() and then dropped. It keeps a view of the source and references to the
// directory and the Statement, so all three must outlive it.
class Parser {
 public:
  Parser(std::string_view src, const std::string& dir, Statement& st)
      : src_(src), dir_(dir), st_(st) {}

  void run() {
    tokenize();
    if (isKw("SELECT")) {
      ++k_;
      st_.verb = Verb::Select;
      if (cur().kind != Tok::Star) fail(cur().pos, Msg::SqlOnlySelectStar, {describe(cur())});
      ++k_;
      expectKw("FROM");
      parseTable();
    } else if (isKw("DELETE")) {
      ++k_;
      st_.verb = Verb::Delete;
      expectKw("FROM");
      parseTable();
    } else if (isKw("INSERT")) {
      ++k_;
      st_.verb = Verb::Insert;
      expectKw("INTO");
      parseTable();
      parseInsertValues();
    } else if (isKw("UPDATE")) {
      ++k_;
      st_.verb = Verb::Update;
      parseTable();
      expectKw("SET");
      parseAssignments();
    } else {
      fail(cur().pos, Msg::SqlStartsWith, {describe(cur())});
    }
    // Without WHERE the condition stays null and filter() then excludes nothing, for DELETE and
    // UPDATE as well. After an INSERT the word is left unread and the end check below refuses it.
    if (st_.verb != Verb::Insert && isKw("WHERE")) {
      ++k_;
      st_.where = parseOr();
    }
    if ((st_.verb == Verb::Select || st_.verb == Verb::Delete) && isKw("ORDER")) {
      ++k_;
      expectKw("BY");
      for (;;) {
        // Taken before parseField(), which moves past the name, so that the error points at the
        // field and not behind it.
        size_t pos = cur().pos;
        int f = parseField();
        const FieldDef& fd = st_.table->fields()[size_t(f)];
        if (!sortable(fd.type))
          fail(pos, Msg::SqlCannotSort, {fd.name, fieldTypeName(fd.type)});
        OrderField of{f, false};
        if (isKw("ASC")) {
          ++k_;
        } else if (isKw("DESC")) {
          ++k_;
          of.descending = true;
        }
        st_.orderBy.push_back(of);
        if (cur().kind != Tok::Comma) break;
        ++k_;
      }
    }
    // One closing semicolon is allowed; a second one, or anything else after it, is refused by the
    // next check.
    if (cur().kind == Tok::Semi) ++k_;
    if (cur().kind != Tok::End) fail(cur().pos, Msg::SqlUnexpected, {describe(cur())});
  }

 private:
  [[noreturn]] void fail(size_t pos, Msg m, std::vector<std::string> args = {}) const {
    fail(pos, nested(m, args));
  }
  [[noreturn]] void fail(size_t pos, const std::string& what) const {
    // Positions are kept in bytes but shown as characters counted from 1, so UTF-8 continuation
    // bytes are skipped. After "Sì", which takes three bytes, pos is 3 and the position shown is
    // 3, since only two characters come before it.
    size_t chars = 1;
    for (size_t i = 0; i < pos && i < src_.size(); ++i)
      if ((uint8_t(src_[i]) & 0xC0) != 0x80) ++chars;
    throw DbError(Msg::StatementError, {std::to_string(chars), what});
  }

  static std::string describe(const Token& t) {
    switch (t.kind) {
      case Tok::End: return nested(Msg::SqlEndOfStatement);
      case Tok::String: return nested(Msg::SqlTheText, {t.text});
      default: return "\"" + t.text + "\"";
    }
  }

  // The list ends with an End token, and k_ moves only past a token already seen to be of another
  // kind, so the index stays in range. The loops that count a run of words rely on End in the same
  // way and have no bound of their own.
  const Token& cur() const { return toks_[k_]; }

  // Only w is folded, so kw must be given in capitals.
  static bool kwEq(const std::string& w, const char* kw) {
    size_t n = std::strlen(kw);
    if (w.size() != n) return false;
    for (size_t i = 0; i < n; ++i)
      if (char(foldCase(uint8_t(w[i]))) != kw[i]) return false;
    return true;
  }
  // Quoted text is a String token, so "from" in quotes is not taken for the keyword.
  bool isKw(const char* kw) const { return cur().kind == Tok::Word && kwEq(cur().text, kw); }
  // Serves only the unknown-field message, to cut the quoted name where the next clause starts.
  static bool isKeyword(const std::string& w) {
    for (const char* kw : {"SELECT", "DELETE", "INSERT", "UPDATE", "INTO", "VALUES", "SET", "FROM",
                           "WHERE", "ORDER", "BY", "ASC", "DESC", "AND", "OR", "NOT", "LIKE", "IS",
                           "NULL"})
      if (kwEq(w, kw)) return true;
    return false;
  }
  void expectKw(const char* kw) {
    if (!isKw(kw)) fail(cur().pos, Msg::SqlExpectedKeyword, {kw, describe(cur())});
    ++k_;
  }

  void tokenize() {
    size_t i = 0, n = src_.size();
    for (;;) {
      while (i < n && isSpace(src_[i])) ++i;
      Token t;
      t.pos = i;
      if (i >= n) {
        t.kind = Tok::End;
        t.end = n;
        toks_.push_back(t);
        return;
      }
      char c = src_[i];
      if (c == '"') {
        t.kind = Tok::String;
        ++i;
        for (;;) {
          // Reported at the opening quote, since the end of the statement would not show which
          // text was left open.
          if (i >= n) fail(t.pos, Msg::SqlUnclosedText);
          if (src_[i] == '"') {
            // A doubled quote stands for one quote inside the text: "a""b" has the value a"b.
            if (i + 1 < n && src_[i + 1] == '"') {
              t.text.push_back('"');
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          t.text.push_back(src_[i++]);
        }
      } else if (c == '(' || c == ')' || c == ',' || c == ';' || c == '*') {
        t.kind = c == '(' ? Tok::LParen : c == ')' ? Tok::RParen : c == ',' ? Tok::Comma
                 : c == ';' ? Tok::Semi : Tok::Star;
        t.text = std::string(1, c);
        ++i;
      } else if (c == '=' || c == '<' || c == '>' || c == '!') {
        t.kind = Tok::Op;
        t.text = std::string(1, c);
        ++i;
        // Only <=, <>, >= and != are joined. "==" becomes two operators, and the second is then
        // refused where an operand is expected.
        if (i < n && ((c == '<' && (src_[i] == '=' || src_[i] == '>')) || (c == '>' && src_[i] == '=') ||
                      (c == '!' && src_[i] == '='))) {
          t.text.push_back(src_[i]);
          ++i;
        }
        if (t.text == "!") fail(t.pos, Msg::SqlUnexpectedBang);
      } else {
        while (i < n && !isDelim(src_[i])) t.text.push_back(src_[i++]);
        // A word runs to the next delimiter, and signs, dots and slashes are not delimiters. So -5
        // is one number, while an unquoted 2024-01-15 is one word and will be looked up as a field
        // name.
        t.kind = readsAsNumber(t.text, t.num) ? Tok::Number : Tok::Word;
      }
      t.end = i;
      toks_.push_back(std::move(t));
    }
  }

  void parseTable() {
    const Token& t = cur();
    // A bare number is not taken as a table name, so a table called 123 has to be quoted.
    if (t.kind != Tok::String && t.kind != Tok::Word)
      fail(t.pos, Msg::SqlExpectedTable, {describe(t)});
    st_.tableName = t.text;
    try {
      st_.tablePath = resolveTablePath(dir_, t.text);
    } catch (const DbError& e) {
      // Wraps the path error so that it carries the position of the table name. What openTable()
      // throws below passes through unchanged.
      fail(t.pos, nested(e));
    }
    st_.table = openTable(st_.tablePath);
    ++k_;
  }

  // The longest run of words here that names a field (field names may hold blanks, and a
  // Paradox field may be called "1").
  int parseField() {
    int f = matchField();
    if (f >= 0) return f;
    const Token& first = cur();
    if (first.kind != Tok::Word && first.kind != Tok::Number)
      fail(first.pos, Msg::SqlExpectedField, {describe(first)});
    size_t run = 0;
    while (toks_[k_ + run].kind == Tok::Word || toks_[k_ + run].kind == Tok::Number) ++run;
    std::string name = first.text;
    // The first word is kept even if it is a keyword; later ones stop at a keyword. With no such
    // field, Foo Bar LIKE "x" is reported as "Foo Bar".
    for (size_t j = 1; j < run && !isKeyword(toks_[k_ + j].text); ++j) name += " " + toks_[k_ + j].text;
    fail(first.pos, Msg::SqlUnknownField, {name, st_.tableName});
  }

  // The field named by the longest run of words here, consumed; -1 (nothing consumed) if none.
  int matchField() {
    const Token& first = cur();
    if (first.kind != Tok::Word && first.kind != Tok::Number) return -1;
    size_t run = 0;
    while (toks_[k_ + run].kind == Tok::Word || toks_[k_ + run].kind == Tok::Number) ++run;
    const auto& fields = st_.table->fields();
    // Longest first: with fields "Data" and "Data Nascita", trying one word first would match
    // "Data" and leave "Nascita" as an unexpected word. Keywords are not left out of the run, so a
    // field name may contain one. run is at least 1 here.
    for (size_t len = run; len >= 1; --len) {
      // Two spellings are tried: the source slice keeps the blanks as typed, for a field name that
      // itself holds several in a row, and the other joins the words with one blank, so extra
      // blanks in the statement do no harm.
      std::string asWritten(src_.substr(first.pos, toks_[k_ + len - 1].end - first.pos));
      std::string single;
      for (size_t j = 0; j < len; ++j) single += (j ? " " : "") + toks_[k_ + j].text;
      for (size_t f = 0; f < fields.size(); ++f) {
        if (sameFieldName(asWritten, fields[f].name) || sameFieldName(single, fields[f].name)) {
          k_ += len;
          return int(f);
        }
      }
    }
    return -1;
  }

  // A field named once in an INSERT list or a SET.
  int parseTargetField(const std::vector<std::pair<int, Value>>& named) {
    size_t pos = cur().pos;
    int f = parseField();
    // Compares field numbers, not spellings, so the same field written in another case is caught
    // too.
    for (const auto& n : named)
      if (n.first == f)
        fail(pos, Msg::SqlValueTwice, {st_.table->fields()[size_t(f)].name});
    return f;
  }

  Literal parseValue() {
    const Token& t = cur();
    Literal lit;
    lit.pos = t.pos;
    if (t.kind == Tok::String || t.kind == Tok::Number) {
      lit.kind = t.kind == Tok::String ? Literal::Kind::Text : Literal::Kind::Number;
      lit.text = t.text;
      lit.number = t.num;
    } else if (t.kind == Tok::Word && kwEq(t.text, "NULL")) {
      lit.kind = Literal::Kind::Null;
    } else {
      fail(t.pos, Msg::SqlExpectedValue, {describe(t)});
    }
    ++k_;
    return lit;
  }

  // Reads the literal for the type of its field and turns a CompileError into a DbError with its
  // position in the statement.
  Value boundValue(int f, const Literal& lit) {
    try {
      return fieldValue(*st_.table, f, lit);
    } catch (const CompileError& e) {
      fail(e.pos, e.message);
    }
  }

  void parseInsertValues() {
    if (cur().kind != Tok::LParen)
      fail(cur().pos, Msg::SqlExpectedFieldList, {describe(cur())});
    ++k_;
    std::vector<std::pair<int, Value>> named;
    for (;;) {
      // The value is a placeholder; the list after VALUES fills it by position.
      named.emplace_back(parseTargetField(named), Value());
      if (cur().kind == Tok::Comma) {
        ++k_;
        continue;
      }
      if (cur().kind != Tok::RParen) fail(cur().pos, Msg::SqlExpectedCommaOrParen, {describe(cur())});
      ++k_;
      break;
    }
    expectKw("VALUES");
    if (cur().kind != Tok::LParen) fail(cur().pos, Msg::SqlExpectedValueList, {describe(cur())});
    ++k_;
    for (size_t i = 0;; ++i) {
      // Tested before the value is read, so the error points at the first value too many: with two
      // fields named, the third value fails at i = 2.
      if (i == named.size())
        fail(cur().pos, Msg::SqlTooManyValues, {std::to_string(named.size())});
      Literal lit = parseValue();
      named[i].second = boundValue(named[i].first, lit);
      if (cur().kind == Tok::Comma) {
        ++k_;
        continue;
      }
      if (cur().kind != Tok::RParen) fail(cur().pos, Msg::SqlExpectedCommaOrParen, {describe(cur())});
      // i is the index of the last value read. With three fields and one value, i is 0 and the
      // message for a single value is chosen; with two values the other one reports 3 and 2.
      if (i + 1 < named.size())
        fail(cur().pos, i ? Msg::SqlTooFewValues : Msg::SqlOneValue, {std::to_string(named.size()), std::to_string(i + 1)});
      ++k_;
      break;
    }
    st_.values = std::move(named);
  }

  void parseAssignments() {
    std::vector<std::pair<int, Value>> set;
    for (;;) {
      int f = parseTargetField(set);
      if (cur().kind != Tok::Op || cur().text != "=")
        fail(cur().pos, Msg::SqlExpectedAssign, {describe(cur())});
      ++k_;
      Literal lit = parseValue();
      set.emplace_back(f, boundValue(f, lit));
      if (cur().kind != Tok::Comma) break;
      ++k_;
    }
    st_.values = std::move(set);
  }

  // Must agree with SortField::key() in Exec.cpp: a type allowed here without a case of its own
  // there is keyed as a number, as Float, Currency and BCD are.
  static bool sortable(FieldType t) {
    switch (t) {
      case FieldType::String: case FieldType::Boolean: case FieldType::SmallInt:
      case FieldType::Integer: case FieldType::Word: case FieldType::AutoInc:
      case FieldType::Float: case FieldType::Currency: case FieldType::BCD:
      case FieldType::Date: case FieldType::Time: case FieldType::DateTime:
        return true;
      default:
        return false;
    }
  }

  // The call chain sets the precedence: OR takes whole AND chains and AND takes NOT terms, so a OR
  // b AND c reads as a OR (b AND c). Equal operators group from the left, in a loop that uses no
  // depth.
  std::unique_ptr<Condition> parseOr() {
    auto c = parseAnd();
    while (isKw("OR")) {
      ++k_;
      c = makeOr(std::move(c), parseAnd());
    }
    return c;
  }

  std::unique_ptr<Condition> parseAnd() {
    auto c = parseNot();
    while (isKw("AND")) {
      ++k_;
      c = makeAnd(std::move(c), parseNot());
    }
    return c;
  }

  // Each NOT and each parenthesis is a level of recursion here and in the compiled tree: a
  // bound keeps a hostile statement from exhausting the stack.
  std::unique_ptr<Condition> parseNot() {
    if (isKw("NOT") || cur().kind == Tok::LParen) {
      // Counts open levels, not all that occur: the decrement below lets (a) AND (b) use only one.
      // A throw skips the decrement, which does not matter because parsing ends there.
      if (++depth_ > kMaxDepth)
        fail(cur().pos, Msg::SqlTooDeep, {std::to_string(kMaxDepth)});
      std::unique_ptr<Condition> c;
      if (isKw("NOT")) {
        ++k_;
        // Takes a single NOT term, not an AND chain, so NOT a AND b means (NOT a) AND b.
        c = makeNot(parseNot());
      } else {
        ++k_;
        c = parseOr();
        if (cur().kind != Tok::RParen) fail(cur().pos, Msg::SqlExpectedParen, {describe(cur())});
        ++k_;
      }
      --depth_;
      return c;
    }
    return parsePredicate();
  }

  // Either a field, with its number in field, or a literal in lit; isField tells which, and field
  // stays -1 for a literal.
  struct Operand {
    bool isField = false;
    int field = -1;
    Literal lit;
    size_t pos = 0;
  };

  // fieldFirst: a number here is taken for the name of a field when one has that name.
  Operand parseOperand(bool fieldFirst) {
    const Token& t = cur();
    Operand o;
    o.pos = t.pos;
    // matchField() consumes nothing when it fails, so the number can still be read as a literal
    // below.
    if (fieldFirst && t.kind == Tok::Number) {
      int f = matchField();
      if (f >= 0) {
        o.isField = true;
        o.field = f;
        return o;
      }
    }
    if (t.kind == Tok::String || t.kind == Tok::Number) {
      o.lit.kind = t.kind == Tok::String ? Literal::Kind::Text : Literal::Kind::Number;
      o.lit.text = t.text;
      o.lit.number = t.num;
      o.lit.pos = t.pos;
      ++k_;
      return o;
    }
    // NULL is refused on either side of a comparison and as a LIKE pattern. The NULL of IS NULL
    // does not come through here, since parsePredicate() reads it itself.
    if (t.kind == Tok::Word && kwEq(t.text, "NULL"))
      fail(t.pos, Msg::SqlNullTest);
    if (t.kind != Tok::Word) fail(t.pos, Msg::SqlExpectedOperand, {describe(t)});
    o.isField = true;
    o.field = parseField();
    return o;
  }

  // Runs a compile step and rethrows its CompileError as a DbError placed at the literal. fail()
  // does not return, so no value is needed after the catch.
  template <class F>
  std::unique_ptr<Condition> compiled(F&& f) {
    try {
      return f();
    } catch (const CompileError& e) {
      fail(e.pos, e.message);
    }
  }

  std::unique_ptr<Condition> parsePredicate() {
    Operand left = parseOperand(true);
    const std::shared_ptr<Table>& table = st_.table;
    if (isKw("IS")) {
      ++k_;
      bool neg = false;
      if (isKw("NOT")) {
        ++k_;
        neg = true;
      }
      expectKw("NULL");
      if (!left.isField) fail(left.pos, Msg::SqlIsNullNeedsField);
      return compileIsNull(table, left.field, neg);
    }
    bool negLike = false;
    // NOT is consumed only when LIKE follows. Otherwise it stays current, and the comparison check
    // below reports it at its own place.
    if (isKw("NOT") && k_ + 1 < toks_.size() && toks_[k_ + 1].kind == Tok::Word &&
        kwEq(toks_[k_ + 1].text, "LIKE")) {
      ++k_;
      negLike = true;
    }
    if (isKw("LIKE")) {
      ++k_;
      st_.usesLike = true;
      if (!left.isField) fail(left.pos, Msg::SqlLikeNeedsField);
      Operand right = parseOperand(false);
      if (right.isField) fail(right.pos, Msg::SqlLikeNeedsPattern);
      return compiled([&] { return compileLike(table, left.field, right.lit, negLike); });
    }
    if (cur().kind != Tok::Op)
      fail(cur().pos, Msg::SqlExpectedComparison, {describe(cur())});
    const std::string op = cur().text;
    ++k_;
    // The last case needs no test because tokenize() yields no other operator than ">=" at this
    // point, having refused a lone "!". A new operator must be added here or it would compile as
    // Ge.
    CmpOp cop = op == "=" ? CmpOp::Eq : (op == "<>" || op == "!=") ? CmpOp::Ne : op == "<" ? CmpOp::Lt
                : op == ">" ? CmpOp::Gt : op == "<=" ? CmpOp::Le : CmpOp::Ge;
    // Given a field named "1", 1 = 5 takes the left side as the field and 5 as a literal, while 5
    // = 1 with no field "5" makes the right side the field.
    Operand right = parseOperand(!left.isField);  // a number opposite a literal may name a field
    if (left.isField && right.isField) fail(right.pos, Msg::SqlTwoFields);
    if (!left.isField && !right.isField) fail(left.pos, Msg::SqlNoField);
    if (!left.isField) {
      // The compile step wants the field on the left, so the sides change places and the operator
      // is mirrored: 10 < Eta becomes Eta > 10. Eq and Ne read the same both ways.
      std::swap(left, right);
      cop = cop == CmpOp::Lt ? CmpOp::Gt : cop == CmpOp::Gt ? CmpOp::Lt
            : cop == CmpOp::Le ? CmpOp::Ge : cop == CmpOp::Ge ? CmpOp::Le : cop;
    }
    return compiled([&] { return compileCompare(table, left.field, cop, right.lit); });
  }

  std::string_view src_;
  const std::string& dir_;
  Statement& st_;
  // Filled by tokenize() and not changed afterwards, so references obtained from cur() stay valid
  // while k_ moves on.
  std::vector<Token> toks_;
  size_t k_ = 0;
  static constexpr int kMaxDepth = 1000;
  int depth_ = 0;
};

bool allDigits(std::string_view s) {
  // An empty part counts as not digits, which is how "1//2024" and "12:" are refused.
  if (s.empty()) return false;
  for (char c : s)
    if (!isDigit(c)) return false;
  return true;
}

int toInt(std::string_view s) {
  int v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

std::string realPath(const std::string& p) {
  // With a null buffer realpath() allocates the result, which has to be freed here. An empty
  // string tells the callers that the path could not be resolved.
  char* r = ::realpath(p.c_str(), nullptr);
  if (!r) return {};
  std::string s(r);
  std::free(r);
  return s;
}

}  // namespace

bool sameFieldName(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size())
    if (foldCase(readUtf8(a, i)) != foldCase(readUtf8(b, j))) return false;
  // Both names must end together; otherwise "Nome" would match "Nome Completo".
  return i == a.size() && j == b.size();
}

bool parseDateLiteral(std::string_view text, Date& out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  std::string_view part[3];
  // The separator picks the order of the parts: a slash anywhere means month/day/year, otherwise
  // the text must be year-month-day.
  char sep = text.find('/') != std::string_view::npos ? '/' : '-';
  size_t start = 0;
  for (int k = 0; k < 3; ++k) {
    // The third part takes all that is left, so an extra separator ends up inside it and fails the
    // digit test: "1/2/3/4" gives "3/4".
    size_t e = k < 2 ? text.find(sep, start) : text.size();
    if (e == std::string_view::npos) return false;
    part[k] = text.substr(start, e - start);
    start = e + 1;
    if (!allDigits(part[k])) return false;
  }
  Date d;
  if (sep == '/') {
    d.month = toInt(part[0]);
    d.day = toInt(part[1]);
    d.year = toInt(part[2]);
    // Decided by the digits written, not by the value: 49 gives 2049 and 50 gives 1950, while 0049
    // stays the year 49.
    if (part[2].size() <= 2) d.year += d.year < 50 ? 2000 : 1900;
  } else {
    if (part[0].size() != 4) return false;  // ISO only: year-month-day
    d.year = toInt(part[0]);
    d.month = toInt(part[1]);
    d.day = toInt(part[2]);
  }
  if (part[0].size() > 4 || part[1].size() > 4 || part[2].size() > 4 || !isValidDate(d)) return false;
  out = d;
  return true;
}

bool parseTimeLiteral(std::string_view s, int64_t& ms) {
  std::string_view part[3];
  int n = 0;
  size_t start = 0;
  while (n < 3) {
    size_t e = s.find(':', start);
    part[n++] = s.substr(start, e == std::string_view::npos ? std::string_view::npos : e - start);
    if (e == std::string_view::npos) break;
    start = e + 1;
    // Reached when a colon follows the third part, so a time of four parts is refused.
    if (n == 3) return false;
  }
  if (n < 2) return false;
  int frac = 0;
  if (n == 3) {
    size_t dot = part[2].find('.');
    if (dot != std::string_view::npos) {
      std::string_view f = part[2].substr(dot + 1);
      if (!allDigits(f) || f.size() > 3) return false;
      frac = toInt(f);
      // Scales the fraction to milliseconds by its number of digits: ".5" is 500 and ".25" is 250.
      for (size_t k = f.size(); k < 3; ++k) frac *= 10;
      part[2] = part[2].substr(0, dot);
    }
  }
  for (int k = 0; k < n; ++k)
    if (!allDigits(part[k]) || part[k].size() > 2) return false;
  int h = toInt(part[0]), m = toInt(part[1]), sec = n == 3 ? toInt(part[2]) : 0;
  if (h > 23 || m > 59 || sec > 59) return false;
  // "14:30:05.25" gives 52205 seconds, so 52205250. The limits above keep the result between 0 and
  // 86399999. ms is left untouched on failure.
  ms = ((int64_t(h) * 60 + m) * 60 + sec) * 1000 + frac;
  return true;
}

std::string resolveTablePath(const std::string& dir, const std::string& name) {
  if (name.empty()) throw DbError(Msg::SqlTableNameEmpty, {});
  if (name.find('/') != std::string::npos || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos || name == "." || name == "..")
    throw DbError(Msg::SqlTableNameNotFile, {name});
  std::string d = dir.empty() ? std::string(".") : dir;
  // Resolved through links, because the containment test below compares it as a prefix with
  // another resolved path.
  std::string base = realPath(d);
  struct stat st;
  if (base.empty() || ::stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw DbError(Msg::SqlNoDirectory, {d});
  std::string found = findFileNoCase(base, name);
  // The name as written comes first, and only a name without a dot gets an extension, .dbf before
  // .db.
  if (found.empty() && name.find('.') == std::string::npos) {
    found = findFileNoCase(base, name + ".dbf");
    if (found.empty()) found = findFileNoCase(base, name + ".db");
  }
  if (found.empty()) throw DbError(Msg::SqlTableNotFound, {name, d});
  std::string real = realPath(found);
  // The resolved file must lie below the directory, so a link leading elsewhere is refused. The
  // prefix alone is not enough: with /data/db as base, /data/db2/x.dbf shares it but has "2" where
  // the slash must be. The base "/" already ends in its slash and skips that test.
  if (real.empty() || real.size() <= base.size() + 1 || real.compare(0, base.size(), base) != 0 ||
      (base != "/" && real[base.size()] != '/'))
    throw DbError(Msg::SqlTableOutside, {name});
  // A pipe or a device would block the read or never end.
  if (::stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    throw DbError(Msg::SqlTableNotRegular, {name});
  return real;
}

std::unique_ptr<Statement> prepare(std::string_view text, const std::string& dir) {
  auto st = std::make_unique<Statement>();
  st->text = std::string(text);
  // Parses the copy held by the Statement, not the caller's text, so the parser's view stays valid
  // for the whole run. If it throws, the half-filled Statement is released with st.
  Parser(st->text, dir, *st).run();
  return st;
}

}  // namespace dbe::sql
