// Shared fixture of the statement tests: a job member read into slot 0, symbols defined in
// slot 0, and the parameter lists and captured data read back as plain values.
#ifndef PREJCL_TESTS_STATEMENTS_STMTFIXTURE_H
#define PREJCL_TESTS_STATEMENTS_STMTFIXTURE_H

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/testutil.h"

namespace stmttest {

struct Parm {
  std::string qualifier, name, value;
  int code;
  int column;
  uint32_t lineNo;
  int group;
  uint32_t dataNo;
  bool placeholder;
};

inline std::vector<Parm> parms(contnr *list) {
  std::vector<Parm> out;
  for (long i = 0; i < CONTNR_count(list); ++i) {
    void *rec = nullptr;
    CONTNR_get(list, i, &rec);
    const jclparm *p = static_cast<const jclparm *>(rec);
    out.push_back({p->qualifier, p->name, p->value != nullptr ? p->value : "", p->code, p->column,
                   p->lineNo, p->group, p->dataNo, PREJCL_isPlaceholder(p)});
  }
  return out;
}

// "NAME=VALUE" per record ("Q.NAME=VALUE" with a qualifier, "VALUE" for a positional one).
inline std::string show(contnr *list) {
  std::string s;
  for (const Parm &p : parms(list)) {
    if (!s.empty()) s += " ";
    if (p.placeholder) {
      s += "<placeholder>";
      continue;
    }
    if (!p.qualifier.empty()) s += p.qualifier + ".";
    if (!p.name.empty()) s += p.name + "=";
    s += p.value;
  }
  return s;
}

struct Data {
  int32_t blockNo;
  uint32_t lineNo;
  uint32_t consumed;
  std::string text;
  bool operator==(const Data &o) const {
    return blockNo == o.blockNo && lineNo == o.lineNo && consumed == o.consumed && text == o.text;
  }
};

inline std::ostream &operator<<(std::ostream &os, const Data &d) {
  return os << "{" << d.blockNo << "," << d.lineNo << "," << d.consumed << ",\"" << d.text << "\"}";
}

class StmtFixture : public testutil::RunFixture {
 protected:
  // Opens the job member made of `lines` and reads its first line.
  jclfile *job(const std::vector<std::string> &lines) {
    jclfile *top = openJob(testutil::lines(lines));
    EXPECT_EQ(PREJCL_readLine(top, 1), 1);
    return top;
  }
  // Defines NAME=VALUE (or Q.NAME=VALUE) in the symbols of a context, kept sorted.
  void define(jclfile *ctx, const std::string &name, const std::string &value, const std::string &qualifier = "") {
    void *rec = nullptr;
    CONTNR_getForUpdate(ctx->symbols, CONTNR_count(ctx->symbols), &rec);
    jclparm *p = static_cast<jclparm *>(rec);
    PREJCL_copyField(p->name, sizeof p->name, name.c_str());
    PREJCL_copyField(p->qualifier, sizeof p->qualifier, qualifier.c_str());
    STRTAB_putStringForPerm(runState->strings, value.c_str(), &p->value, &p->textRef);
    CONTNR_sort(ctx->symbols, PREJCL_parmCompare);
  }
  std::vector<Data> data() {
    std::vector<Data> out;
    for (long i = 0; i < CONTNR_count(runState->instreamData); ++i) {
      void *rec = nullptr;
      CONTNR_get(runState->instreamData, i, &rec);
      const instreamrec *r = static_cast<const instreamrec *>(rec);
      out.push_back({r->blockNo, r->lineNo, r->consumed, r->text});
    }
    return out;
  }
  // The rest of the current line from the scan position.
  static std::string rest(jclfile *ctx) { return ctx->cur; }
  // The scan position placed behind `prefix` of the current line.
  static void behind(jclfile *ctx, const std::string &prefix) {
    PREJCL_rewind(ctx);
    ASSERT_EQ(std::string(ctx->cur).compare(0, prefix.size(), prefix), 0) << ctx->cur;
    ctx->cur += prefix.size();
  }
};

}  // namespace stmttest

#endif
