// Key and FOR expressions: values of the supported subset, and clear refusals outside it.
#include "xindex_helpers.h"

namespace xitest {
namespace {

// NAME C(10), CITY C(8), BORN D, AMOUNT N(9,2), FLAG L, QTY I, NOTES M
struct Fixture {
  RecordLayout layout;
  // Offsets start at 1 because byte 0 of a record holds the deletion flag. Each add moves off by
  // the field's length: NAME is at 1, CITY at 11, BORN at 19, AMOUNT at 27, FLAG at 36, QTY at 37
  // and NOTES at 41, which makes a record of 51 bytes.
  Fixture() {
    uint32_t off = 1;
    auto add = [&](const char* n, char t, uint32_t len, uint32_t dec = 0) {
      FieldDesc f;
      f.name = n;
      f.type = t;
      f.offset = off;
      f.length = len;
      f.decimals = dec;
      off += len;
      layout.fields.push_back(f);
    };
    add("NAME", 'C', 10);
    add("CITY", 'C', 8);
    add("BORN", 'D', 8);
    add("AMOUNT", 'N', 9, 2);
    add("FLAG", 'L', 1);
    add("QTY", 'I', 4);
    add("NOTES", 'M', 10);
    // A long name stands beside the short one: the cases below find CITY by either.
    layout.fields.back().longName = "long_notes_name";
    layout.fields[1].longName = "city_of_birth";
    layout.recordLength = off;
  }
  std::string record(bool deleted, const std::string& name, const std::string& city, const std::string& born,
                     const std::string& amount, char flag, int32_t qty) const {
    std::string r(layout.recordLength, ' ');
    r[0] = deleted ? '*' : ' ';
    auto put = [&](int f, std::string v) {
      const FieldDesc& d = layout.fields[size_t(f)];
      // Numbers are right-aligned, so "-12.50" gets three blanks in front. The subtraction is
      // unsigned, so the text must not be longer than the field.
      if (d.type == 'N') v = std::string(d.length - v.size(), ' ') + v;
      // Padding or cutting to the exact length keeps the replace from moving the fields behind
      // this one.
      v.resize(d.length, ' ');
      r.replace(d.offset, d.length, v);
    };
    put(0, name);
    put(1, city);
    put(2, born);
    put(3, amount);
    put(4, std::string(1, flag));
    std::string q(4, '\0');
    // Lowest byte first, so -7 is stored as F9 FF FF FF.
    for (int i = 0; i < 4; ++i) q[size_t(i)] = char(uint32_t(qty) >> (8 * i));
    r.replace(layout.fields[5].offset, 4, q);
    return r;
  }
};

// Gives the four kinds one text form, so that a case can hold its result as a plain string. The
// quotes keep trailing blanks visible and stop a number from passing for a string of the same
// digits.
std::string show(const Value& v) {
  char b[64];
  switch (v.kind) {
    case Value::Kind::Str: return "'" + v.s + "'";
    case Value::Kind::Num: std::snprintf(b, sizeof b, "%g", v.n); return b;
    case Value::Kind::Date: return "jd" + std::to_string(v.jd);
    case Value::Kind::Bool: return v.b ? ".T." : ".F.";
  }
  return "?";
}

TEST(XIndexExpr, ValuesOfTheSubset) {
  Fixture fx;
  // The name has nine characters, so its ten-byte field ends in one blank; that is the blank in
  // 'Ab ' from SUBSTR(NAME,8).
  std::string rec = fx.record(false, "m\xfcller Ab", "Paris", "20000229", "-12.50", 'T', -7);
  std::string blank = fx.record(true, "", "", "", "", ' ', 0);
  // Two rows worked out: STR(AMOUNT,2) gives asterisks because -13 needs three places, and
  // CITY-NAME ends in four blanks, one of NAME's own and the three moved from CITY.
  struct Case {
    const char* expr;
    // Picks the blank record, which is also the deleted one, so DELETED() is true in these cases.
    bool onBlank;
    const char* want;
  } cases[] = {
      {"NAME", false, "'m\xfcller Ab '"},
      {"UPPER(NAME)", false, "'M\xfcLLER AB '"},  // only a-z change, as the files' writers do
      {"LOWER(CITY)", false, "'paris   '"},
      {"DTOS(BORN)+NAME", false, "'20000229m\xfcller Ab '"},
      {"DTOS(BORN)", true, "'        '"},
      {"DTOC(BORN)", false, "'02/29/00'"},
      {"STR(AMOUNT,10,2)", false, "'    -12.50'"},
      {"STR(AMOUNT)", false, "'       -13'"},  // halves round away from zero
      {"STR(AMOUNT,3)", false, "'-13'"},
      {"STR(AMOUNT,2)", false, "'**'"},
      {"STR(AMOUNT,6,1)", true, "'   0.0'"},
      {"VAL('12.5')+1", false, "13.5"},
      {"SUBSTR(NAME,2,3)", false, "'\xfcll'"},
      {"SUBSTR(NAME,8)", false, "'Ab '"},
      {"LEFT(CITY,3)", false, "'Par'"},
      {"RIGHT(TRIM(NAME),2)", false, "'Ab'"},
      {"ALLTRIM(CITY)+'|'", false, "'Paris|'"},
      {"LTRIM('  x ')", false, "'x '"},
      {"RTRIM(CITY)+TRIM(CITY)", false, "'ParisParis'"},
      {"CITY-NAME", false, "'Parism\xfcller Ab    '"},  // trailing blanks of the left part move to the end
      {"PADL(TRIM(CITY),8,'*')", false, "'***Paris'"},
      {"PADR(TRIM(CITY),3)", false, "'Par'"},
      {"IIF(AMOUNT<0,'N','P')", false, "'N'"},
      {"IIF(AMOUNT<0,'N','P')", true, "'P'"},
      {"AMOUNT*2-1", false, "-26"},
      {"QTY", false, "-7"},
      {"people->CITY", false, "'Paris   '"},
      {"city_of_birth", false, "'Paris   '"},
      {"RECNO()", false, "5"},
      {".NOT.DELETED()", false, ".T."},
      {".NOT.DELETED()", true, ".F."},
      {"DELETED() .OR. FLAG", false, ".T."},
      {"AMOUNT > 0 .AND. FLAG", false, ".F."},
      {"!FLAG .OR. RECNO() >= 5", false, ".T."},
      {"CITY = 'Par'", false, ".T."},     // = compares up to the right side's length
      {"CITY == 'Paris'", false, ".F."},  // == compares the whole padded value
      {"CITY <> 'Rome'", false, ".T."},
      {"'ari' $ CITY", false, ".T."},
      {"BORN > BORN - 1", false, ".T."},
      {"  upper( name )  ", false, "'M\xfcLLER AB '"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expr);
    KeyExpr e = KeyExpr::parse(c.expr, fx.layout);
    Value v = e.eval(RecordRef{c.onBlank ? blank : rec, 5});
    EXPECT_EQ(show(v), c.want);
    // The kind known after parsing must be the kind that evaluation really gives.
    EXPECT_EQ(v.kind, e.kind());
  }
  // singleField gives an index when the whole expression is one bare field; CITY is field 1, and a
  // function around it gives -1.
  EXPECT_EQ(KeyExpr::parse("city", fx.layout).singleField(), 1);
  EXPECT_EQ(KeyExpr::parse("UPPER(CITY)", fx.layout).singleField(), -1);
  EXPECT_TRUE(KeyExpr::parse(".NOT.DELETED()", fx.layout).usesDeleted());
  EXPECT_EQ(KeyExpr::parse("DTOS(BORN)+NAME", fx.layout).fieldsUsed(), (std::set<int>{0, 2}));
}

TEST(XIndexExpr, OutsideTheSubsetIsRefusedNamingTheExpression) {
  Fixture fx;
  const char* refused[] = {
      "SOUNDEX(NAME)",   // unknown function
      "NOSUCHFIELD",     // unknown field
      "NOTES",           // memo
      "long_notes_name",  // memo by its long name
      "NAME+",           // incomplete
      "UPPER(NAME",      // missing parenthesis
      "NAME+AMOUNT",     // types do not fit
      "'open",           // unterminated string
      "STR(NAME)",       // wrong argument type
      "IIF(FLAG,1,'x')",  // branches differ
      "NAME NAME",       // trailing garbage
      "SUBSTR(NAME)",    // too few arguments
  };
  for (const char* e : refused) {
    SCOPED_TRACE(e);
    try {
      KeyExpr::parse(e, fx.layout);
      // Reached when parse did not throw. The failure is recorded without leaving the loop, so the
      // other expressions are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const ExprError& err) {
      // The error must carry the text exactly as given, and its message must contain it too, so
      // that a reader of the message knows which expression was refused.
      EXPECT_EQ(err.expression(), std::string(e));
      EXPECT_NE(std::string(err.what()).find(e), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace xitest
