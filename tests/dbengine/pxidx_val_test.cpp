// Validity files: reading every real one, the picture language, each check as a row of cases,
// defaults, and referential integrity on the real join tables.
#include <gtest/gtest.h>

#include <random>

#include "dbengine/paradox/PxCodec.h"
#include "dbengine/paradox/PxVal.h"
#include "pxidx_helpers.h"

using namespace dbe;
using namespace dbe::px;

namespace {

// Rebuilds the field list that valMismatch and checkRecord take from an opened table. The type
// code is the position of the field's letter in the string, so the blanks are placeholders that
// keep later letters in place: 'A' gives 1, 'L' gives 9 and '+' gives 22. Adding or removing a
// character shifts the codes after it.
std::vector<PxField> fieldsOf(const Table& t) {
  std::vector<PxField> out;
  static const std::string letters = " ADSI$N  L  MBFOG   T@+#Y";
  for (const FieldDef& f : t.fields())
    out.push_back({f.name, uint8_t(letters.find(f.nativeType)), f.length, f.decimals});
  return out;
}

// Copies one record into a vector in field order, so that an index in the result is the same field
// position the checks and links use. The copy matters because checkRecord may rewrite values in
// the vector it is given.
std::vector<Value> recordOf(const Table& t, RecNo r) {
  std::vector<Value> v;
  for (size_t f = 0; f < t.fields().size(); ++f) v.push_back(t.value(r, int(f)));
  return v;
}

// Walks the fixture tree and sorts the files into readable and unknown ones. Only the readable
// ones are compared with their tables.
TEST(PxValRead, EveryRealValReadsAndLevel3IsUnknown) {
  PXI_NEED_REAL();
  int known = 0, unknown = 0;
  for (const auto& e : pxi::fs::recursive_directory_iterator(TABRIX_REAL_FIXTURES)) {
    std::string ext = e.path().extension().string();
    if (ext != ".val" && ext != ".VAL") continue;
    SCOPED_TRACE(e.path().string());
    MemStore s = pxi::load(e.path().string());
    ValFile v = readVal(s);
    // An unknown file is reported through the result, not by an exception, and it still carries
    // its version and a reason that can be shown to a user. The table comparison below is skipped
    // for it.
    if (!v.known) {
      ++unknown;
      EXPECT_EQ(v.version, 1);
      EXPECT_NE(englishText(v.unknownReason).find("level 3"), std::string::npos);
      continue;
    }
    ++known;
    // The checks tie to the table's fields by position, with matching types.
    std::string stem = e.path().stem().string();
    // The table is searched for without regard to letter case, because a .VAL in capitals may sit
    // beside a .db in small letters and the file system may tell them apart.
    std::string db = pxi::findNoCase(e.path().parent_path().string(), stem + ".db");
    ASSERT_FALSE(db.empty());
    auto t = pxi::openRO(db);
    // valMismatch returns an empty text when the two field lists agree, otherwise a description.
    // Comparing with "" therefore prints the disagreement when the test fails.
    EXPECT_EQ(valMismatch(v, fieldsOf(*t)), "");
    // Byte 0 follows the table's change counter.
    EXPECT_EQ(v.counter, uint8_t(pxi::slurp(db)[0x2E]));
  }
  // The exact totals keep the test from passing when the walk finds fewer files than expected.
  // Adding or removing a validity file among the fixtures means changing them.
  EXPECT_EQ(known, 17);
  EXPECT_EQ(unknown, 9);
}

TEST(PxValRead, RealRulesAsDecodedByHand) {
  PXI_NEED_REAL();
  // The store is destroyed when the lambda returns, while the ValFile lives on, so these checks
  // also depend on the result holding its own data and not pointing into the store.
  auto val = [](const char* rel) {
    MemStore s = pxi::load(pxi::real(rel));
    return readVal(s);
  };
  ValFile z = val("paradoxdriver/areas/ZIPCODES.VAL");
  // The sizes are asserted, not just expected, because the lines after them index into the vector.
  ASSERT_EQ(z.checks.size(), 2u);
  EXPECT_EQ(z.checks[0].field, 0);
  EXPECT_EQ(z.checks[0].picture, "#####");
  EXPECT_EQ(z.checks[1].picture, "&&");

  ValFile b = val("paradoxdriver/fields/logical.val");
  ASSERT_EQ(b.checks.size(), 1u);
  EXPECT_TRUE(b.checks[0].required);
  ASSERT_TRUE(b.checks[0].defaultValue.has_value());
  // A default is kept as the raw bytes of the record, not as a decoded Value. The length is given
  // explicitly so that the text is built from exactly one byte.
  EXPECT_EQ(*b.checks[0].defaultValue, std::string("\x81", 1));  // true

  ValFile j = val("paradoxdriver/joins/joinb.val");
  ASSERT_EQ(j.checks.size(), 1u);
  EXPECT_EQ(j.checks[0].lookupTable, "joina.db");
  EXPECT_TRUE(j.checks[0].lookupHelp);

  ValFile m = val("paradoxdriver/joins/multiple.val");
  ASSERT_EQ(m.checks.size(), 2u);
  EXPECT_TRUE(m.checks[0].required);
  EXPECT_EQ(m.checks[1].picture, "[(*3{#}) ]*3{#}-*4{#}");
  ASSERT_EQ(m.masters.size(), 2u);
  EXPECT_EQ(m.masters[0].masterTable, "primary.db");
  // Field positions count from zero. The table's order is ID, FK, A, FK2, so FK2 is 3 and FK, in
  // the second link, is 1.
  EXPECT_EQ(m.masters[0].detailFields, std::vector<int>{3});  // FK2
  EXPECT_EQ(m.masters[1].detailFields, std::vector<int>{1});  // FK

  ValFile fk4 = val("paradoxdriver/joins/fk4.val");  // a two-field link
  ASSERT_EQ(fk4.masters.size(), 1u);
  // The two lists are read in parallel: detail field 1 goes with master field 0, and detail field
  // 3 with master field 1. Their order has to be kept together.
  EXPECT_EQ(fk4.masters[0].detailFields, (std::vector<int>{1, 3}));
  EXPECT_EQ(fk4.masters[0].masterFields, (std::vector<int>{0, 1}));
  EXPECT_TRUE(fk4.masters[0].cascade);
  EXPECT_FALSE(val("paradoxdriver/joins/fk2.val").masters[0].cascade);

  ValFile p = val("paradoxdriver/joins/primary.val");
  // This is the other side of the links: the master's file lists the tables that depend on it, and
  // here the detail field is checked by name, where the master links above give positions.
  ASSERT_EQ(p.details.size(), 5u);
  EXPECT_EQ(p.details[2].detailTable, "fk3.db");
  EXPECT_EQ(p.details[2].detailFieldName, "FK2");
}

TEST(PxValRead, DamagedFilesAreErrorsNotCrashes) {
  PXI_NEED_REAL();
  std::string good = pxi::slurp(pxi::real("paradoxdriver/joins/multiple.val"));
  struct Case { const char* what; std::string bytes; };
  // Each case starts from the good file and breaks one thing. Offsets are stored low byte first,
  // so 0x7F in the second byte of the footer offset moves it to at least 0x7F00, far past the end.
  // The byte at 0x35 opens the first check and is its index into the field list.
  std::vector<Case> cases = {
      {"empty", ""},
      {"header only", good.substr(0, 0x40)},
      {"cut in the checks", good.substr(0, 0x60)},
      {"footer offset past the end", [&] { std::string s = good; s[0x0A] = 0x7F; return s; }()},
      {"check names a field beyond the list", [&] { std::string s = good; s[0x35] = 9; return s; }()},
      {"RI offset past the end", [&] { std::string s = good; s[0x0F] = 0x7F; return s; }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemStore s("x.val", c.bytes);
    // These known kinds of damage must be reported as CorruptFile in particular. The random rounds
    // below accept a wider DbError, or a successful reading.
    EXPECT_THROW(readVal(s), CorruptFile);
  }
  // Random damage anywhere: an error or a reading, never a crash.
  std::mt19937 rng(5);
  // The generator has a fixed seed, so a failing round comes back on the next run. Damage does not
  // pile up, because a fresh copy of the good file is taken for each round.
  for (int round = 0; round < 2000; ++round) {
    std::string b = good;
    for (int k = 0; k < 3; ++k) b[rng() % b.size()] = char(rng());
    MemStore s("m.val", b);
    try {
      readVal(s);
    } catch (const DbError&) {
    }
  }
  // A field list disagreeing with the table is found before any check runs.
  MemStore s("m.val", good);
  ValFile v = readVal(s);
  // FK is described here as text. Lists are compared by position and type, and the message has to
  // name the field so that a user can tell which one disagrees.
  std::vector<PxField> f = {{"ID", kAutoInc, 4, 0}, {"FK", kAlpha, 4, 0}, {"A", kAlpha, 20, 0},
                            {"FK2", kLong, 4, 0}};
  EXPECT_NE(valMismatch(v, f).find("FK"), std::string::npos);
}

// Every part of a check at once, laid out as the format describes (lookup, minimum, maximum,
// default, picture): no real file has minimum or maximum.
TEST(PxValRead, AllPartsOfACheckInOrder) {
  // Stores a 16-bit number low byte first, the order the field count and field numbers of the
  // footer use.
  auto le16 = [](std::string& b, size_t at, unsigned v) {
    b[at] = char(v & 0xFF);
    b[at + 1] = char(v >> 8);
  };
  // The header takes 0x35 bytes, so the first check follows it directly. Parts not set below stay
  // zero.
  std::string b(0x35, '\0');
  b[1] = 0x0B;
  b[2] = 1;
  // The check is 28 bytes: four leading bytes and six slots of four bytes, since 4 + 6 * 4 = 0x1C.
  // The loop below puts 1 in the slots of the parts that follow. The slot left at zero has no
  // bytes laid out for it, and a reader that expected some would misplace the later parts.
  std::string check(0x1C, '\0');
  check[0] = 1;  // second field of the list
  check[1] = 4;  // "##9" + NUL
  check[2] = 1;
  check[3] = 3;
  for (int i = 0; i < 6; ++i) check[4 + 4 * i] = char(i == 1 ? 0 : 1);  // all but "internal"
  b += check;
  // The lookup part has a fixed size of 0x1A + 0x36 = 80 bytes whatever the length of the name,
  // which stands at its start and is followed by zeros.
  std::string lookup(0x1A + 0x36, '\0');
  lookup.replace(0, 7, "LOOK.DB");
  b += lookup;
  // Minimum, maximum and default have no length of their own: each takes the width of the field,
  // two bytes for a short. With the top bit set they stand for 1, 99 (0x63) and 5.
  b += std::string("\x80\x01", 2) + std::string("\x80\x63", 2) + std::string("\x80\x05", 2);
  // A length of 4 takes in the literal's closing NUL, which the picture length of 4 set in the
  // check counts too.
  b += std::string("##9", 4);
  // The footer begins at 53 + 28 + 80 + 6 + 4 = 171. That fits in one byte, so writing the low
  // byte of the offset is enough; a longer layout would need the next byte as well.
  size_t footer = b.size();
  b[0x09] = char(footer);
  // The footer holds the number of fields, then from byte 6 their 16-bit numbers, and from byte 10
  // a type and width pair for each. The names come after this block.
  std::string f(6 + 8 + 0x4F, '\0');
  le16(f, 0, 2);
  le16(f, 6, 1);
  le16(f, 8, 3);
  f[10] = char(kAlpha);
  f[11] = 10;
  f[12] = char(kShort);
  f[13] = 2;
  // The NULs are added as separate characters, because a literal such as "Name\0Qty" would be cut
  // at its first NUL when appended.
  b += f + "Name" + '\0' + "Qty" + '\0';
  MemStore s("t.val", b);
  ValFile v = readVal(s);
  ASSERT_EQ(v.checks.size(), 1u);
  const ValCheck& k = v.checks[0];
  // Two steps lead here. The check holds 1, the second entry of the file's list; that entry holds
  // field number 3, counted from one, which is position 2 in the table. The list need not contain
  // every field.
  EXPECT_EQ(k.field, 2);
  EXPECT_EQ(k.name, "Qty");
  EXPECT_TRUE(k.required);
  EXPECT_EQ(k.lookupTable, "LOOK.DB");
  EXPECT_TRUE(k.lookupAllFields && k.lookupHelp);
  EXPECT_EQ(*k.minimum, std::string("\x80\x01", 2));
  EXPECT_EQ(*k.maximum, std::string("\x80\x63", 2));
  EXPECT_EQ(*k.defaultValue, std::string("\x80\x05", 2));
  EXPECT_EQ(k.picture, "##9");
}

TEST(PxPicture, AcceptsAndRefuses) {
  struct Case { const char* pic; const char* value; const char* result; };  // result null: refused
  // The rows pin several rules. The whole value must be used up, so "7890" fails "#[#][#]". A
  // literal takes the picture's letter case, so "yes" becomes "Yes". "&" raises a letter and "?"
  // leaves it, so "jOHN" becomes "JOHN" under "&*?". A first alternative that matches too little
  // gives way to the next: in "Mr,Mrs" the value "mrs" leaves an "s" after "Mr", so "Mrs" is
  // tried. "*" without a count accepts nothing at all, while "*3#" refuses "12".
  const Case cases[] = {
      {"#####", "12345", "12345"},
      {"#####", "1234", nullptr},
      {"#####", "1234a", nullptr},
      {"&&", "ny", "NY"},
      {"&&", "N1", nullptr},
      {"??", "aB", "aB"},
      {"@@@", "a1-", "a1-"},
      {"!!", "a1", "A1"},
      {"###-####", "555-1234", "555-1234"},
      {"###-####", "5551234", nullptr},
      {"#;##", "1#2", "1#2"},
      {"#;##", "123", nullptr},
      {"#;##", "1#", nullptr},
      {";#", "#", "#"},
      {"*#", "", ""},
      {"*#", "123456", "123456"},
      {"*#", "12a", nullptr},
      {"*3#", "123", "123"},
      {"*3#", "12", nullptr},
      {"*3{#}-*4{#}", "555-1234", "555-1234"},
      {"[(*3{#}) ]*3{#}-*4{#}", "(800) 555-1234", "(800) 555-1234"},
      {"[(*3{#}) ]*3{#}-*4{#}", "555-1234", "555-1234"},
      {"[(*3{#}) ]*3{#}-*4{#}", "(80) 555-1234", nullptr},
      {"{Yes,No}", "yes", "Yes"},
      {"{Yes,No}", "No", "No"},
      {"{Yes,No}", "Maybe", nullptr},
      {"Mr,Mrs", "mrs", "Mrs"},
      {"#[#][#]", "7", "7"},
      {"#[#][#]", "789", "789"},
      {"#[#][#]", "7890", nullptr},
      {"*&", "abc", "ABC"},
      {"*{#,&}", "a1b2", "A1B2"},
      {"&*?", "jOHN", "JOHN"},
      {"#,##", "12", "12"},
      {"Ä&", "äb", "ÄB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pic) + " <- " + c.value);
    // The result is the value as it should be stored, which can differ from the input in letter
    // case. An empty optional means refusal.
    std::optional<std::string> r = matchPicture(c.pic, c.value);
    if (!c.result) {
      // The streamed text is evaluated only when the expectation fails, that is when r holds a
      // value, so an empty optional is not dereferenced.
      EXPECT_FALSE(r.has_value()) << *r;
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, c.result);
    }
  }
  // A picture that is itself malformed throws, unlike a value that does not fit. The list has
  // unclosed and unopened brackets, a "*" with nothing to repeat, and a ";" with no character
  // after it.
  for (const char* bad : {"[#", "{#,", "#]", "*", "*3", ";", "{*}"}) {
    SCOPED_TRACE(bad);
    EXPECT_THROW(matchPicture(bad, "1"), DbError);
  }
  // A picture that backtracks badly ends, refusing, rather than hanging.
  EXPECT_FALSE(matchPicture("*{*#}*{*#}*{*#}*{*#}x", std::string(40, '1')).has_value());
}

// A table with one field of each kind of check.
struct Fixture {
  // The checks and the link below refer to these fields by position, so inserting one in the
  // middle would attach rules to the wrong fields.
  std::vector<PxField> fields = {{"Code", kAlpha, 5, 0},
                                 {"Qty", kShort, 2, 0},
                                 {"Price", kMoney, 8, 0},
                                 {"Day", kDate, 4, 0},
                                 {"Flag", kLogical, 1, 0},
                                 {"Country", kAlpha, 3, 0},
                                 {"Owner", kLong, 4, 0}};
  ValFile val;
  Fixture() {
    val.known = true;
    // Turns a value into record bytes, the form in which limits and defaults are held after
    // reading a real file. The text is first sized to the field's width because encodeField writes
    // straight into its buffer.
    auto enc = [&](int f, Value v) {
      std::string s(fields[f].width, '\0');
      encodeField(fields[f].code, fields[f].width, 0, v, defaultCodePage(),
                  reinterpret_cast<uint8_t*>(&s[0]), "x");
      return s;
    };
    ValCheck code;
    code.field = 0;
    code.required = true;
    code.picture = "&&-##";
    ValCheck qty;
    qty.field = 1;
    qty.minimum = enc(1, Value::integer(1));
    qty.maximum = enc(1, Value::integer(99));
    qty.defaultValue = enc(1, Value::integer(5));
    ValCheck price;
    price.field = 2;
    price.minimum = enc(2, Value::real(-0.5));
    ValCheck day;
    day.field = 3;
    day.maximum = enc(3, Value::ofDate({1999, 12, 31}));
    ValCheck flag;
    flag.field = 4;
    flag.defaultValue = enc(4, Value::boolean(true));
    ValCheck country;
    country.field = 5;
    country.lookupTable = "COUNTRY.DB";
    val.checks = {code, qty, price, day, flag, country};
    RiMasterLink owner;
    owner.name = "owner";
    // The full path is deliberate: the existence check gets it as stored and reduces it to a file
    // name with valTableFile, while the error message shows it unchanged.
    owner.masterTable = "C:\\DATA\\PEOPLE.DB";
    owner.detailFields = {6};
    owner.masterFields = {0};
    val.masters = {owner};
  }
  // A record that passes every rule above. A test replaces one field at a time, so a refusal can
  // be put down to that field.
  std::vector<Value> good() const {
    return {Value::string("AB-12"), Value::integer(10), Value::real(3),
            Value::ofDate({1990, 1, 1}), Value::boolean(false), Value::string("ITA"),
            Value::integer(7)};
  }
};

TEST(PxValCheck, EachRuleAcceptsAndRefuses) {
  Fixture fx;
  LookupFn lookup = [](const std::string& t, const Value& v) {
    EXPECT_EQ(t, "COUNTRY.DB");
    return v.text == "ITA" || v.text == "FRA";
  };
  // The callback receives the master's field positions together with the values taken from the
  // detail record, here position 0 and the Owner number.
  KeyExistsFn master = [](const std::string& t, const std::vector<int>& f,
                          const std::vector<Value>& v) {
    EXPECT_EQ(valTableFile(t), "PEOPLE.DB");
    EXPECT_EQ(f, std::vector<int>{0});
    return v[0].i == 7 || v[0].i == 8;
  };
  struct Case { int field; Value value; const char* error; };  // error null: accepted
  // Limits are inclusive: 1 and 99 pass, 0 and 100 do not. An empty text counts as no value, so it
  // breaks the required rule, not the picture. A null passes the minimum, maximum and master
  // rules, since only the required rule refuses it.
  const Case cases[] = {
      {-1, {}, nullptr},
      {0, Value::null(), "field Code: a value is required"},
      {0, Value::string(""), "field Code: a value is required"},
      {0, Value::string("ab-34"), nullptr},
      {0, Value::string("A1-34"), "field Code: the value does not match the picture &&-##"},
      {1, Value::integer(1), nullptr},
      {1, Value::integer(99), nullptr},
      {1, Value::integer(0), "field Qty: the value is below the minimum 1"},
      {1, Value::integer(-3), "field Qty: the value is below the minimum 1"},
      {1, Value::integer(100), "field Qty: the value is above the maximum 99"},
      {1, Value::null(), nullptr},
      {2, Value::real(-0.5), nullptr},
      {2, Value::real(-0.51), "field Price: the value is below the minimum -0.5"},
      {3, Value::ofDate({1999, 12, 31}), nullptr},
      {3, Value::ofDate({2000, 1, 1}), "field Day: the value is above the maximum 12/31/1999"},
      {5, Value::string("FRA"), nullptr},
      {5, Value::string("GER"), "field Country: the value is not in the lookup table COUNTRY.DB"},
      {6, Value::integer(8), nullptr},
      {6, Value::null(), nullptr},
      {6, Value::integer(9),
       "field Owner: no master record in C:\\DATA\\PEOPLE.DB has this value (link owner)"},
  };
  for (const Case& c : cases) {
    std::vector<Value> rec = fx.good();
    if (c.field >= 0) rec[size_t(c.field)] = c.value;
    SCOPED_TRACE(c.field);
    // With no list of changed fields, as for an insertion, the whole record is checked. The result
    // names the field and the rule that failed, or is empty when the record may be written.
    std::optional<ValidityError> e =
        checkRecord(fx.val, fx.fields, defaultCodePage(), rec, ValOp::Insert, nullptr, lookup, master);
    if (!c.error) {
      EXPECT_FALSE(e.has_value()) << e->what();
    } else {
      ASSERT_TRUE(e.has_value());
      EXPECT_STREQ(e->what(), c.error);
      EXPECT_EQ(e->field(), c.field);
    }
  }
  // The picture's upper-casing reaches the record.
  std::vector<Value> rec = fx.good();
  rec[0] = Value::string("xy-99");
  EXPECT_FALSE(checkRecord(fx.val, fx.fields, defaultCodePage(), rec, ValOp::Insert, nullptr,
                           lookup, master));
  EXPECT_EQ(rec[0].text, "XY-99");
  // An edit checks only what it changes: an old out-of-range value stays editable around.
  rec = fx.good();
  rec[1] = Value::integer(500);
  std::vector<int> changed = {2};
  EXPECT_FALSE(checkRecord(fx.val, fx.fields, defaultCodePage(), rec, ValOp::Edit, &changed,
                           lookup, master));
  // The record is the same, but now Qty itself counts as changed, so 500 is compared with the
  // maximum of 99 and refused.
  changed = {1};
  auto e = checkRecord(fx.val, fx.fields, defaultCodePage(), rec, ValOp::Edit, &changed, lookup,
                       master);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->rule(), ValRule::Maximum);
}

// The vector starts as nulls. Qty gets 5, decoded from the stored bytes; Flag keeps its false,
// which is a value and not an empty field; Code has no default and stays null, even though it is
// required.
TEST(PxValCheck, DefaultsFillOnlyEmptyFields) {
  Fixture fx;
  std::vector<Value> rec(fx.fields.size());
  rec[4] = Value::boolean(false);
  fillDefaults(fx.val, fx.fields, defaultCodePage(), rec);
  EXPECT_EQ(rec[1].kind, Value::Kind::Int);
  EXPECT_EQ(rec[1].i, 5);
  EXPECT_FALSE(rec[4].b);  // given, kept
  EXPECT_TRUE(rec[0].isNull());
}

TEST(PxValCheck, RealFilesOnTheirOwnData) {
  PXI_NEED_REAL();
  std::string dir = pxi::real("paradoxdriver/joins");
  // A lookup compares with the first field of the lookup table, hence the fixed position 0.
  LookupFn lookup = [&](const std::string& t, const Value& v) {
    return pxi::tableHas(dir, valTableFile(t), {0}, {v});
  };
  KeyExistsFn has = [&](const std::string& t, const std::vector<int>& f,
                        const std::vector<Value>& v) {
    return pxi::tableHas(dir, valTableFile(t), f, v);
  };
  // joinb's Id must be in joina (1, 2, 3); its record with 4 predates the rule.
  {
    auto t = pxi::openRO(dir + "/joinb.db");
    MemStore s = pxi::load(dir + "/joinb.val");
    ValFile v = readVal(s);
    std::vector<std::string> got;
    for (RecNo r : t->naturalOrder()) {
      std::vector<Value> rec = recordOf(*t, r);
      auto e = checkRecord(v, fieldsOf(*t), t->codePage(), rec, ValOp::Insert, nullptr, lookup, has);
      got.push_back(e ? e->what() : "ok");
    }
    EXPECT_EQ(got, (std::vector<std::string>{"ok", "ok",
                                             "field Id: the value is not in the lookup table joina.db"}));
  }
  // C's A and B need masters in A.db and B.db; C's own records all have them.
  {
    auto t = pxi::openRO(dir + "/C.DB");
    MemStore s = pxi::load(dir + "/C.VAL");
    ValFile v = readVal(s);
    for (RecNo r : t->naturalOrder()) {
      std::vector<Value> rec = recordOf(*t, r);
      EXPECT_FALSE(checkRecord(v, fieldsOf(*t), t->codePage(), rec, ValOp::Insert, nullptr, lookup, has));
    }
    // A has a master for 3, but B has none for 9, so the link on B is the one reported.
    std::vector<Value> rec = {Value::integer(4), Value::integer(3), Value::integer(9)};
    auto e = checkRecord(v, fieldsOf(*t), t->codePage(), rec, ValOp::Insert, nullptr, lookup, has);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->rule(), ValRule::Master);
    EXPECT_STREQ(e->what(), "field B: no master record in B.db has this value (link Reference B)");
    // B still holds 9, yet the error is now A's missing value: one failure is returned at a time,
    // and this one comes first.
    rec[1] = Value::null();  // both required
    e = checkRecord(v, fieldsOf(*t), t->codePage(), rec, ValOp::Insert, nullptr, lookup, has);
    ASSERT_TRUE(e);
    EXPECT_STREQ(e->what(), "field A: a value is required");
  }
  // logical.db: BOOL is required and defaults to true.
  {
    std::string fdir = pxi::real("paradoxdriver/fields");
    auto t = pxi::openRO(fdir + "/logical.db");
    MemStore s = pxi::load(fdir + "/logical.val");
    ValFile v = readVal(s);
    // A new record of nulls fails the required rule until the defaults are filled in. Callers
    // therefore need fillDefaults before checkRecord when they insert.
    std::vector<Value> rec(t->fields().size());
    auto e = checkRecord(v, fieldsOf(*t), t->codePage(), rec, ValOp::Insert, nullptr, lookup, has);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->rule(), ValRule::Required);
    fillDefaults(v, fieldsOf(*t), t->codePage(), rec);
    EXPECT_TRUE(rec[0].b);
    EXPECT_FALSE(checkRecord(v, fieldsOf(*t), t->codePage(), rec, ValOp::Insert, nullptr, lookup, has));
  }
}

TEST(PxValMaster, DeleteAndKeyChangeOfMastersWithDetails) {
  PXI_NEED_REAL();
  std::string dir = pxi::real("paradoxdriver/joins");
  KeyExistsFn has = [&](const std::string& t, const std::vector<int>& f,
                        const std::vector<Value>& v) {
    return pxi::tableHas(dir, valTableFile(t), f, v);
  };
  // A.db is the master of C.db; the link's fields are in C's .VAL.
  MemStore as = pxi::load(dir + "/A.VAL");
  ValFile a = readVal(as);
  ASSERT_EQ(a.details.size(), 1u);
  MemStore cs = pxi::load(dir + "/C.VAL");
  ValFile c = readVal(cs);
  // The two files describe the same link from opposite sides, and its name ties them together. The
  // pointer leads into c.masters, so c must stay alive and unchanged while it is used.
  const RiMasterLink* link = nullptr;
  for (const RiMasterLink& m : c.masters)
    if (m.name == a.details[0].name) link = &m;
  ASSERT_TRUE(link);
  std::string detail = a.details[0].detailTable;
  // The master's key is taken from a master record by the link's master fields.
  auto am = pxi::openRO(dir + "/A.db");
  std::vector<Value> one = linkKey(link->masterFields, recordOf(*am, am->naturalOrder()[0]));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].i, 1);
  std::vector<Value> nine = {Value::integer(9)};

  // A null new key means deletion. The link's cascade setting applies to key changes only, so a
  // deletion is refused while details exist. The last flag says whether the detail table can be
  // written.
  MasterDecision d = onMasterChange(*link, detail, one, nullptr, true, has);
  EXPECT_FALSE(d.allowed);
  EXPECT_EQ(englishText(d.reason), "the record has detail records in C.DB (link Reference A); delete them first");
  EXPECT_TRUE(onMasterChange(*link, detail, nine, nullptr, true, has).allowed);
  // Key change: the link cascades, when C can be written.
  d = onMasterChange(*link, detail, one, &nine, true, has);
  EXPECT_TRUE(d.allowed);
  EXPECT_TRUE(d.cascade);
  // Gives the changes to make in each detail record as pairs of field position and new value. It
  // writes nothing itself.
  auto ch = cascadeChanges(*link, nine);
  ASSERT_EQ(ch.size(), 1u);
  EXPECT_EQ(ch[0].first, 1);  // C's field A
  EXPECT_EQ(ch[0].second.i, 9);
  d = onMasterChange(*link, detail, one, &nine, false, has);
  EXPECT_FALSE(d.allowed);
  EXPECT_NE(englishText(d.reason).find("cannot be written"), std::string::npos);
  // A copy is altered so that the link read from the file stays as it was. Without cascading, a
  // key change is refused even though the detail table can be written.
  RiMasterLink prohibit = *link;
  prohibit.cascade = false;
  d = onMasterChange(prohibit, detail, one, &nine, true, has);
  EXPECT_FALSE(d.allowed);
  EXPECT_NE(englishText(d.reason).find("prohibits"), std::string::npos);
}

TEST(PxValWrite, OnlyTheCounterByte) {
  // The plan only describes the write; the store changes when applyTo runs. The length and the
  // bytes after the first must come out untouched.
  Plan p = valCounterWrite(0x47);
  ASSERT_EQ(p.writes.size(), 1u);
  EXPECT_EQ(p.writes[0].offset, 0u);
  EXPECT_EQ(p.writes[0].bytes, "\x47");
  MemStore s("t.val", std::string("\x01\x0b\x00", 3));
  p.applyTo(s);
  EXPECT_EQ(s.bytes(), std::string("\x47\x0b\x00", 3));
}

}  // namespace
