// Substitution of &NAME references: the rules as a table over one set of symbols, scope and
// slot precedence, the SYMBOLIC.INI last resort, the fixed limits, the key comparator and
// value substitution in the string pool.
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/testutil.h"

namespace {

// The order of the symbol lists: group, then qualifier, then name.
int order(const void *a, const void *b) {
  const jclparm *x = static_cast<const jclparm *>(a);
  const jclparm *y = static_cast<const jclparm *>(b);
  if (x->group != y->group) return x->group < y->group ? -1 : 1;
  int c = strcmp(x->qualifier, y->qualifier);
  return c != 0 ? c : strcmp(x->name, y->name);
}

class Substitute : public testutil::RunFixture {
 protected:
  // A symbol in the list of `slot`; a null value makes a record without value.
  void define(int slot, const char *qualifier, const char *name, const char *value) {
    jclfile *&ctx = runState->slot[slot];
    if (ctx == nullptr) {
      ASSERT_EQ(PREJCL_newFile(&ctx), 1);
    }
    jclparm r{};
    PREJCL_copyField(r.qualifier, sizeof r.qualifier, qualifier);
    PREJCL_copyField(r.name, sizeof r.name, name);
    if (value != nullptr) {
      ASSERT_EQ(STRTAB_putStringForPerm(runState->strings, value, &r.value, &r.textRef), 1);
    }
    ASSERT_EQ(CONTNR_addOrdered(ctx->symbols, &r, 0, order), 1);
  }
  void define(const char *name, const char *value) { define(0, "", name, value); }

  std::string subst(const std::string &text, const char *scope = "", int capacity = kTextSize) {
    std::string buf(static_cast<size_t>(capacity), '\0');
    PREJCL_copyField(buf.data(), buf.size(), text.c_str());
    PREJCL_substituteSymbols(scope, buf.data(), capacity);
    return std::string(buf.c_str());
  }

  // SYMBOLIC.INI in a base directory of the view, probed as a run does.
  void symbolicIni(const std::string &content) {
    dir.write("base/SYMBOLIC.INI", content);
    DBVIEW_setBaseDir(view, (dir / "base").c_str());
    PREJCL_probeSymbolicIni();
    ASSERT_EQ(hasSymbolicIni, 1);
  }
};

struct Case {
  const char *text;
  const char *expected;
};

TEST_F(Substitute, Rules) {
  define("HLQ", "PROD");
  define("A", "X");
  define("B", "Y");
  define("S", "&B");
  define("P", "&Q");
  define("Q", "&R");
  define("R", "&T");
  define("T", "Z");
  define("SELF", "<&SELF>");
  define("E", "");
  define("N", nullptr);
  const Case cases[] = {
      {"DSN=&HLQ..DATA", "DSN=PROD.DATA"},
      {"&A&B", "XY"},
      {"&A.B", "XB"},
      {"&A..B", "X.B"},
      {"&A...B", "X..B"},  // only the delimiter of the reference goes
      {"&HLQ.X.&A", "PRODX.X"},
      {"&&TEMP", "&&TEMP"},
      {"DSN=&&TEMP", "DSN=&TEMP"},
      {"dsname=&&TEMP", "dsname=&TEMP"},
      {"DsN=&&TEMP,X=&&T", "DsN=&TEMP,X=&&T"},
      {"&abc", "&abc"},
      {"X=&", "X=&"},
      {"A & B", "A & B"},
      {"PARM='&A'", "PARM='X'"},
      // Periods that end no reference are copied as written.
      {"A...B", "A...B"},
      {"A..B", "A..B"},
      {"PATH='/u/../z'", "PATH='/u/../z'"},
      {"&HLQ...X", "PROD..X"},
      {"&UNDEF,X=&A", "&UNDEF,X=&A"},
      {"&A,&UNDEF,&B", "&A,&UNDEF,&B"},  // the pass that meets the undefined one is undone
      {"&S", "Y"},
      {"&P", "&T"},  // three passes, one level each
      {"&SELF", "<<<&SELF>>>"},
      {"X&E.Y", "XY"},
      {"&N", "&N"},
      {"&N.X", "&N.X"},
      {"//S1 EXEC PGM=&A,PARM=&B", "//S1 EXEC PGM=X,PARM=Y"},
      {"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(subst(c.text), c.expected) << c.text;
}

TEST_F(Substitute, DeepestSlotAndScopeQualifiedDefinitionsWin) {
  define(0, "", "HLQ", "SET");
  define(0, "", "ONLY0", "ZERO");
  define(0, "MYPROC", "HLQ", "QUALIFIED");
  EXPECT_EQ(subst("&HLQ", ""), "SET");
  EXPECT_EQ(subst("&HLQ", "OTHER"), "SET");
  EXPECT_EQ(subst("&HLQ", "MYPROC"), "QUALIFIED");

  define(1, "", "HLQ", "PROCDEFAULT");
  PREJCL_copyField(runState->slot[1]->procName, kNameSize, "MYPROC");
  EXPECT_EQ(subst("&HLQ", "MYPROC"), "PROCDEFAULT");  // slot 1 is searched before slot 0
  EXPECT_EQ(subst("&ONLY0", "MYPROC"), "ZERO");
}

// A qualified definition is looked for only in a list that may hold one: its last record
// qualified (they sort behind the unqualified ones) or its records of more than one group.
TEST_F(Substitute, ListsThatMayHoldQualifiedDefinitions) {
  struct Case {
    std::vector<std::pair<int, std::string>> records;  // group, "qualifier.name" or "name"
    bool may;
  } cases[] = {
      {{}, false},
      {{{0, "A"}, {0, "B"}}, false},
      {{{0, "A"}, {0, "S1.B"}}, true},
      {{{0, "S1.A"}}, true},
      {{{0, "A"}, {1, "B"}}, true},
  };
  for (const Case &c : cases) {
    contnr *list = nullptr;
    ASSERT_EQ(CONTNR_new(&list, 4, sizeof(jclparm)), 1);
    std::string shown;
    for (const auto &[group, text] : c.records) {
      jclparm r{};
      r.group = group;
      size_t dot = text.find('.');
      PREJCL_copyField(r.qualifier, sizeof r.qualifier, dot == std::string::npos ? "" : text.substr(0, dot).c_str());
      PREJCL_copyField(r.name, sizeof r.name, dot == std::string::npos ? text.c_str() : text.c_str() + dot + 1);
      ASSERT_EQ(CONTNR_addOrdered(list, &r, 0, order), 1);
      shown += std::to_string(group) + ":" + text + " ";
    }
    EXPECT_EQ(PREJCL_mayHoldQualified(list), c.may) << shown;
    CONTNR_free(list);
  }
  // Among many unqualified definitions the one qualified with the scope is still found.
  for (const char *name : {"A", "B", "HLQ", "Z"}) define(1, "", name, "PLAIN");
  define(1, "STEP1", "HLQ", "STEPS");
  EXPECT_EQ(subst("&HLQ", "STEP1"), "STEPS");
  EXPECT_EQ(subst("&HLQ", "STEP2"), "PLAIN");
}

// The key text ends at the first byte that is not a name character; names that follow it
// in byte order (HLQ#, HLQ$) must not hide HLQ from the binary search.
TEST_F(Substitute, NameFollowedByNonNameCharacterIsFoundAmongLongerNames) {
  define("HLQ", "PROD");
  define("HLQ#", "HASH");
  define("HLQ$", "DOLLAR");
  define("HLQ$$", "TWO");
  define("HLQ@", "AT");
  EXPECT_EQ(subst("DSN=&HLQ..DATA"), "DSN=PROD.DATA");
  EXPECT_EQ(subst("DSN=&HLQ,X"), "DSN=PROD,X");
  EXPECT_EQ(subst("&HLQ$"), "DOLLAR");
  EXPECT_EQ(subst("&HLQa"), "PRODa");
}

TEST_F(Substitute, SymbolicIniIsTheLastResort) {
  symbolicIni("[Symbolics]\nPROG=MYPGM\nEMPTY=\nHLQ=FROMINI\n[Other]\nOTHER=NO\n");
  define("HLQ", "FROMSET");
  define("A", "X");
  const Case cases[] = {
      {"PGM=&PROG", "PGM=MYPGM"},
      {"PGM=&PROG,REGION=4M", "PGM=&PROG,REGION=4M"},  // keyed by the text to the period
      {"PGM=&PROG.,X=&A", "PGM=MYPGM,X=X"},            // the delimiting period goes with it
      {"&PROG..X", "MYPGM.X"},
      {"&PROG...X", "MYPGM..X"},
      {"X=&EMPTY", "X=&EMPTY"},
      {"&OTHER", "&OTHER"},
      {"&HLQ", "FROMSET"},
  };
  for (const Case &c : cases) EXPECT_EQ(subst(c.text), c.expected) << c.text;
}

TEST_F(Substitute, WithoutBaseDirectoryThereIsNoSymbolicIni) {
  DBVIEW_setBaseDir(view, "");
  PREJCL_probeSymbolicIni();
  EXPECT_EQ(hasSymbolicIni, 0);
  EXPECT_STREQ(symbolicIniPath, "");
  EXPECT_EQ(subst("PGM=&PROG"), "PGM=&PROG");
}

TEST_F(Substitute, WorkingAreaHolds6143Characters) {
  define("V", std::string(100, 'V').c_str());
  // The value is inserted only while output and value stay below 6143 characters.
  std::string cut = std::string(6042, 'X');
  EXPECT_EQ(subst(cut + "&V,REST"), cut + "&");
  std::string fits = std::string(6041, 'X');
  EXPECT_EQ(subst(fits + "&V,REST"), fits + std::string(100, 'V') + ",R");
  // Ordinary text longer than the working area is cut to it.
  std::string big(7000, 'Y');
  EXPECT_EQ(subst(big, "", 8000), std::string(6143, 'Y'));
}

TEST_F(Substitute, SymbolicIniResultIsCutToTheWorkingArea) {
  symbolicIni("[Symbolics]\nLONG=" + std::string(200, 'L') + "\n");
  std::string text = std::string(6000, 'X') + "&LONG.TAIL";
  std::string out = subst(text);
  EXPECT_EQ(out.size(), 6143u);
  EXPECT_EQ(out, (std::string(6000, 'X') + std::string(200, 'L')).substr(0, 6143));
}

TEST_F(Substitute, CallerCapacityCutsTheResult) {
  define("A", "ABCDEFGHIJ");
  EXPECT_EQ(subst("&A", "", 9), "ABCDEFGH");
  EXPECT_EQ(subst("&A", "", 1), "");
}

TEST_F(Substitute, LongReferenceIsKeyedByItsFirst63Characters) {
  std::string name63(63, 'K');
  define(name63.c_str(), "V");
  EXPECT_EQ(subst("&" + name63 + "KKK"), "VKKK");
  EXPECT_EQ(subst("&" + name63 + ".X"), "VX");
}

TEST_F(Substitute, UnterminatedBufferIsTakenUpToItsLastByte) {
  define("A", "X");
  char buf[4] = {'&', 'A', 'B', 'C'};
  PREJCL_substituteSymbols("", buf, sizeof buf);
  EXPECT_STREQ(buf, "&AB");  // AB is no symbol
}

TEST_F(Substitute, ValueInPlaceOrInThePool) {
  define("A", "X");
  define("LONG", "LONGERVALUE");
  auto value = [&](const char *text, char **out, uint32_t *ref) {
    ASSERT_EQ(STRTAB_putStringForPerm(runState->strings, text, out, ref), 1);
  };
  char *shorter = nullptr;
  uint32_t ref1 = 0;
  value("&A.B", &shorter, &ref1);
  char *before = shorter;
  uint32_t refBefore = ref1;
  PREJCL_substituteValue("", &ref1, &shorter);
  EXPECT_STREQ(shorter, "XB");
  EXPECT_EQ(shorter, before);  // not longer: written in place
  EXPECT_EQ(ref1, refBefore);

  char *longer = nullptr;
  uint32_t ref2 = 0;
  value("&LONG", &longer, &ref2);
  before = longer;
  PREJCL_substituteValue("", &ref2, &longer);
  EXPECT_STREQ(longer, "LONGERVALUE");
  EXPECT_NE(longer, before);
  EXPECT_STREQ(before, "&LONG");  // the old text is left as it was

  char *none = nullptr;
  PREJCL_substituteValue("", &ref2, &none);
  EXPECT_EQ(none, nullptr);
}

struct KeyCase {
  const char *keyQualifier;  // null: none
  const char *keyName;
  const char *recQualifier;
  const char *recName;
  int sign;
};

TEST_F(Substitute, KeyComparator) {
  const KeyCase cases[] = {
      {nullptr, "HLQ..DATA", "", "HLQ", 0},
      {nullptr, "HLQ", "", "HLQ", 0},
      {nullptr, "HLQ,X=1", "", "HLQ", 0},
      {nullptr, "HLQX", "", "HLQ", 1},
      {nullptr, "HL", "", "HLQ", -1},
      {nullptr, "HLQ.", "", "HLQ#", -1},
      {nullptr, "HLQa", "", "HLQ", 0},
      {nullptr, "HLQa", "", "HLQZ", -1},
      {nullptr, "A", "", "B", -1},
      {nullptr, "B", "", "A", 1},
      {nullptr, "A", "", "", 1},
      {nullptr, "HLQ", "S1", "HLQ", -1},
      {"", "HLQ", "S1", "HLQ", -1},
      {"S1", "HLQ", "S1", "HLQ", 0},
      {"S1", "HLQ", "", "HLQ", 1},
      {"S1", "HLQ", "S2", "HLQ", -1},
  };
  for (const KeyCase &c : cases) {
    symkey key{c.keyQualifier, c.keyName};
    jclparm rec{};
    PREJCL_copyField(rec.qualifier, sizeof rec.qualifier, c.recQualifier);
    PREJCL_copyField(rec.name, sizeof rec.name, c.recName);
    int r = PREJCL_symbolKeyCompare(&key, &rec);
    EXPECT_EQ((r > 0) - (r < 0), c.sign) << c.keyName << " vs " << c.recQualifier << "." << c.recName;
  }
}

TEST_F(Substitute, NationalBytesAreNameCharactersOnlyWhenEnabled) {
  jclparm rec{};
  PREJCL_copyField(rec.name, sizeof rec.name, "HLQ");
  symkey key{nullptr, "HLQ\xC1"};
  EXPECT_EQ(PREJCL_symbolKeyCompare(&key, &rec), 0);
  setSetting(kSettingNationalChars, 1);
  EXPECT_GT(PREJCL_symbolKeyCompare(&key, &rec), 0);
}

}  // namespace
