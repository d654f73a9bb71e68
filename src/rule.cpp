#include "rule.h"

#include <algorithm>

namespace relrules {
namespace {

bool isdigit(char c) {
  return c >= '0' && c <= '9';
}

// Walks a rule line; `p` may move past the end, which every read checks.
class rulecursor {
 public:
  explicit rulecursor(std::string_view t) : text_(t) {}
  bool more() const { return p_ < text_.size(); }
  // The character at the position; only called while more().
  char cur() const { return text_[p_]; }
  bool is(char c) const { return more() && cur() == c; }
  bool nextis(char c) const { return p_ + 1 < text_.size() && text_[p_ + 1] == c; }
  void advance(size_t n = 1) { p_ += n; }
  size_t pos() const { return p_; }
  size_t size() const { return text_.size(); }

 private:
  std::string_view text_;
  size_t p_ = 0;
};

void parsehead(rulecursor& c, rule& r) {
  while (!c.is('(')) {
    r.headname += c.cur();
    c.advance();
  }
  c.advance();
  std::string buffer;
  idx start = c.pos();
  while (!c.is(')')) {
    if (buffer.empty()) start = c.pos();
    buffer += c.cur();
    if (c.nextis(',') || c.nextis(')')) {
      r.headvars.push_back(std::move(buffer));
      r.headvarsat.push_back({start, c.pos() + 1});
      buffer.clear();
      if (c.nextis(',')) c.advance();
    }
    c.advance();
  }
  r.headclose = c.pos();
  c.advance(3);  // past ")" and the two separator characters
}

// Reads characters up to (not including) one of `stops` or the end.
std::string scanuntil(rulecursor& c, std::string_view stops) {
  std::string s;
  while (c.more() && stops.find(c.cur()) == std::string_view::npos) {
    s += c.cur();
    c.advance();
  }
  return s;
}

// Reads an argument; a quoted one runs past its closing quote.
argument parseargument(rulecursor& c) {
  const idx begin = c.pos();
  if (c.cur() == '\'') {
    c.advance();
    std::string text = scanuntil(c, "'");
    c.advance();  // past the closing quote
    return {std::move(text), argkind::constant, {begin, std::min(c.pos(), c.size())}};
  }
  const argkind kind = isdigit(c.cur()) ? argkind::constant : argkind::variable;
  std::string text = scanuntil(c, ",)");
  return {std::move(text), kind, {begin, c.pos()}};
}

// The atom whose name `name`, at `nameat`, ends before the "(" at the cursor.
void parseatom(rulecursor& c, rule& r, std::string name, span nameat) {
  atom a{std::move(name), {}, r.argcount(), {nameat.begin, 0}, nameat};
  c.advance();  // past "("
  while (c.more() && c.cur() != ')') {
    a.args.push_back(parseargument(c));
    if (c.more() && c.cur() != ')') c.advance();
  }
  a.at.end = std::min(c.pos() + 1, c.size());
  r.atoms.push_back(std::move(a));
  if (c.size() > 0 && c.pos() < c.size() - 1) c.advance(2);  // past ")" and one separator
}

void parsebody(rulecursor& c, rule& r) {
  while (c.more()) {
    const idx begin = c.pos();
    std::string buffer;
    while (c.more() && c.cur() != '(' && c.cur() != '=' && c.cur() != '>' && c.cur() != '<') {
      buffer += c.cur();
      c.advance();
    }
    if (!c.more()) {  // an item that is neither atom nor comparison
      r.dropped = {begin, c.pos()};
      return;
    }
    if (c.cur() == '(') {
      parseatom(c, r, std::move(buffer), {begin, c.pos()});
    } else {
      buffer += scanuntil(c, ",");
      r.conds.push_back(makecondition(std::move(buffer)));
      r.conds.back().at = {begin, c.pos()};
      c.advance();  // past ","
    }
  }
}

bool hashead(std::string_view text) {
  const size_t open = text.find('(');
  return open != std::string_view::npos && text.find(')', open + 1) != std::string_view::npos;
}

}  // namespace

condition makecondition(std::string text) {
  condition c;
  c.variable = text.substr(0, 1);
  c.op = text.size() > 1 ? text[1] : '\0';
  c.value = text.size() > 2 ? text.substr(2) : std::string();
  c.quoted = text.size() > 3 && text[3] == '\'';
  c.text = std::move(text);
  return c;
}

std::optional<rule> parse(std::string_view text) {
  if (!hashead(text)) return std::nullopt;
  rule r;
  rulecursor c(text);
  parsehead(c, r);
  parsebody(c, r);
  return r;
}

}  // namespace relrules
