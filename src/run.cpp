#include "run.h"

#include <vector>

#include "eval.h"
#include "messages.h"
#include "reader.h"
#include "rule.h"

namespace relrules {
namespace {

void printrelation(table& t, writer& output) {
  t.print(output);
  output.flush();
}

void readingphase(source& in, std::vector<std::string>& rules, tablelist& tables, runio io) {
  preread(in, rules);
  in.next();
  while (!in.eof) {
    bool cutoff = false;
    tables.add(readschema(in, cutoff));
    if (cutoff) {
      io.errors.put(warncutschema(tables.back().name()));
      io.errors.put('\n');
      io.errors.flush();
    }
    readtable(in, tables.back());
    printrelation(tables.back(), io.output);
    in.next();
  }
}

void rulephase(const std::vector<std::string>& rules, tablelist& tables, runio io) {
  for (size_t j = 0; j + 1 < rules.size(); ++j) {
    const long number = static_cast<long>(j) + 1;
    std::optional<rule> parsed = parse(rules[j]);
    io.console.put(rules[j]);
    io.console.put('\n');
    io.console.flush();
    if (!parsed) {
      io.errors.put(warnbadhead(number));
      io.errors.put('\n');
      io.errors.flush();
      continue;
    }
    evaluate(*parsed, number, tables, evalio{io.console, io.errors});
  }
}

}  // namespace

void run(std::shared_ptr<const std::string> database, runio io) {
  source in(std::move(database));
  std::vector<std::string> rules;
  tablelist tables;
  readingphase(in, rules, tables, io);
  rulephase(rules, tables, io);
  io.console.put('\n');
  io.console.flush();
  for (size_t i = 0; i < tables.size(); ++i) printrelation(tables[i], io.output);
}

}  // namespace relrules
