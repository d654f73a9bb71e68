#include "eval.h"

#include <chrono>

#include "naturaljoin.h"
#include "tempfile.h"

namespace relrules {
namespace {

// Rows of `t`, in memory and in temporary files.
uint64_t allrows(const table& t) {
  uint64_t n = t.rowcount();
  for (const run& r : t.runs()) n += r.rows;
  return n;
}

class execution {
 public:
  execution(const plan& p, catalogue& tables, const evalio& io)
      : p_(p), tables_(tables), io_(io), results_(p.steps.size()) {}

  void run() {
    for (idx n = 0; n < p_.steps.size(); ++n) runstep(n);
  }

 private:
  // The one place every step goes through: its warnings and lines before,
  // its rows (counted when an observer asks), its lines after.
  void runstep(idx n) {
    const step& s = p_.steps[n];
    for (const std::string& w : s.warnings) putline(io_.errors, w);
    for (const std::string& l : linesbefore(p_, s)) putline(io_.console, l);
    if (io_.steps)
      observed(n);
    else
      rows(n);
    for (const std::string& l : linesafter(s)) putline(io_.console, l);
  }

  void rows(idx n) {
    const step& s = p_.steps[n];
    if (s.removed.empty())
      results_[n] = build(s);
    else if (s.kind == stepkind::join)
      results_[n] = std::move(results_[s.left]);  // the rewrite kept the left's rows
  }

  // The tables step `s` reads, when it reads any.
  std::vector<const table*> inputs(const step& s) const {
    if (!s.removed.empty() && s.kind != stepkind::join) return {};
    switch (s.kind) {
      case stepkind::constant:
      case stepkind::condition:
      case stepkind::head:
        if (s.relation == norelation) return {};
        return {&tables_[s.relation]};
      case stepkind::join:
        if (!s.removed.empty()) return {&results_[s.left]};
        return {&results_[s.left], &results_[s.right]};
      case stepkind::merge:
        if (p_.result == norelation) return {};
        return {&results_[p_.result]};
      default:
        return {};
    }
  }

  // rows(n) with its counts, told to the observer.
  void observed(idx n) {
    const step& s = p_.steps[n];
    stepcounts c;
    c.step = n;
    uint64_t held = 0;
    for (const table* t : inputs(s)) {
      c.rowsin += allrows(*t);
      held += t->rowcount();
    }
    const uint64_t written = tempbyteswritten(), read = tempbytesread();
    const auto start = std::chrono::steady_clock::now();
    rows(n);
    c.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    c.tempwritten = tempbyteswritten() - written;
    c.tempread = tempbytesread() - read;
    if (s.kind == stepkind::merge) {
      c.rowsout = s.merge == mergekind::refuse ? 0 : c.rowsin;
    } else {
      c.rowsout = allrows(results_[n]);
      // A join taken out passes its left's rows on: they are held once.
      held = s.removed.empty() ? held + results_[n].rowcount() : results_[n].rowcount();
    }
    c.peakrows = held;
    io_.steps->stepdone(p_, c);
  }

  table build(const step& s) {
    switch (s.kind) {
      case stepkind::missing:
        return {};
      case stepkind::constant:
      case stepkind::condition:
        if (s.relation == norelation) return {};
        return tables_[s.relation].select(s.op, s.value, s.tested, s.positions, tables_.settings());
      case stepkind::temp: {
        table t("temp", s.result);
        t.addrow({s.value});
        return t;
      }
      case stepkind::head:
        return tables_[s.relation].select(s.positions, tables_.settings());
      case stepkind::join:
        return joined(s);
      case stepkind::merge:
        merge(s);
        return {};
    }
    return {};
  }

  // The join's rows; both sides are let go, as no later step reads them.
  table joined(const step& s) {
    table left = std::move(results_[s.left]);
    table right = std::move(results_[s.right]);
    if (!s.byvalue) return join(left, right, s.shape, s.result, tables_.settings(), heldright(s));
    std::vector<idx> matched;
    for (const matchpair& m : s.shape.pairs) matched.push_back(s.valueleft ? m.right : m.left);
    if (s.valueleft)
      return selectbyvalue(std::move(right), p_.steps[s.left].value, matched, s.positions);
    const std::vector<idx> all = allcolumns(left.width());
    return selectbyvalue(std::move(left), p_.steps[s.right].value, matched, all);
  }

  // The rows of `t` that hold `value` in each of the columns `matched`, kept
  // on `positions`.
  table selectbyvalue(table t, const std::string& value, const std::vector<idx>& matched,
                      const std::vector<idx>& positions) {
    const std::vector<idx> all = allcolumns(t.width());
    for (idx n = 0; n < matched.size(); ++n)
      t = t.select('=', value, matched[n], n + 1 < matched.size() ? all : positions,
                   tables_.settings());
    return t;
  }

  // The held relation whose rows the join's right side is, row for row: a
  // head step's projection of it.
  heldside heldright(const step& s) {
    const step& r = p_.steps[s.right];
    if (r.kind != stepkind::head || r.relation == norelation) return {};
    return {&tables_[r.relation], r.relation, r.positions, &tables_.keys()};
  }

  void merge(const step& s) {
    table derived =
        p_.result == norelation ? table(p_.head, columns{}) : std::move(results_[p_.result]);
    derived.rename(p_.head);
    if (s.merge == mergekind::create)
      tables_.add(std::move(derived), p_.place.number);
    else if (s.merge == mergekind::append)
      tables_.addrows(s.target, derived);
  }

  const plan& p_;
  catalogue& tables_;
  evalio io_;
  std::vector<table> results_;  // per step; let go once read
};

}  // namespace

void execute(const plan& p, catalogue& tables, const evalio& io) {
  execution(p, tables, io).run();
}

void evaluate(const rule& r, idx rulenumber, catalogue& tables, const evalio& io) {
  plan p = planrule(r, ruleplace{rulenumber, rulenumber, {}}, tables);
  rewrite(p);
  execute(p, tables, io);
}

}  // namespace relrules
