// What relrules --check reports: one finding per mistake, each written as
// one line "DATABASE:LINE[:COLUMN]: SEVERITY: WHAT; HINT" on standard error.
// Every text is in the table below, so that the manual page can be checked
// against it.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "idx.h"

namespace relrules {

// One kind of finding per entry of findingtexts, in the same order.
enum class findingkind {
  bom,
  blankrule,
  nohead,
  // Takes the rule, then the count of '(' and the count of ')'. Both are marked {N}, so only their
  // order tells them apart: p(X:-q(X) gives 2 and 1.
  parens,
  notitem,
  trailing,
  blankseparator,
  blankname,
  // Covers both sides of the operator. In "X >5" the second byte is the blank, which becomes the
  // operator; in "X> 5" the operator is right but the value is " 5".
  blankoperator,
  // A name longer than one byte leads here: AB>5 reads as variable A with operator B.
  badoperator,
  // Separate from badoperator because the user did write a single letter: é is two bytes in UTF-8,
  // so in é>5 the first byte is the variable and the second the operator.
  widevariable,
  // X>=5 splits after its second byte into operator > and value "=5", which are the last two
  // parts.
  twocharoperator,
  // S='paid' compares with six bytes, while the stored value paid has four. {EFFECT} is a clause,
  // as it follows "so".
  quotedvalue,
  doublequotedvalue,
  argumentvariable,
  // In a rule ending with X>5. the value is "5.": a closing dot may follow an atom, but after a
  // comparison it becomes data.
  lastvalue,
  freecondition,
  // Takes eight parts, the most of all kinds. As bytes, 99 > 100 holds because '9' is above '1'
  // and the first difference decides; padded to 099, the order is the numeric one.
  numberwidth,
  unknownrelation,
  sharedname,
  // The atom's name must be passed twice, before the argument count and again before the column
  // count, as each placeholder uses up one part. The counts carry their nouns, as counted writes
  // them.
  arity,
  headunnamed,
  headwidth,
  // Takes the same four parts as productnote: the rule, the item, then two column lists. This one
  // is a warning.
  product,
  // For operands without even a column name in common. It is the one kind whose table entry sets
  // `note`, so findings of this kind are written as "note:".
  productnote,
  // This kind and the next two give the separate reasons why a variable written in two atoms does
  // not join them: here the head lacks it.
  unlinked,
  // The variable is at differently named columns. Parts go in pairs after the variable: column and
  // relation, then column and relation.
  unlinkednames,
  // The column names agree but one side is quoted and the other bare. The column is passed once,
  // for both relations.
  unlinkedkinds,
  mergewidth,
  nocolumns,
  // {EFFECT} ends the sentence after "and", so it must be a full clause.
  norows,
  trailingcomma,
  // The last {N} tallies the rows of this shape and is no width. An empty field gives no value, so
  // 1,,2 in a relation of three columns is a row of two values.
  rowwidth,
  blankrow,
  schemarow,
  // {ENDS} is the sentence's verb and must read well before "with a blank".
  blankvalue,
  doublequoteddata,
  carriagereturn,
  nul,
};

// A finding's texts: {WORD} marks a part that is filled in. `name` is the
// kind's name, for tests and the manual page check. A note reports what is
// most likely meant (a product of two unrelated relations): it is written as
// "note:" and leaves the exit status at 0.
struct findingtext {
  // Spelled exactly like the enumerator, so the two have to be renamed together.
  std::string_view name;
  std::string_view what;
  std::string_view hint;
  // Left out of an entry, this stays false, which makes the kind a warning.
  bool note = false;
};

// Placeholders are matched by position alone: the word inside the braces is only a label, and one
// that appears twice uses up two parts. Moving, adding or removing a placeholder therefore changes
// what callers of makefinding must pass for that kind. A literal brace pair cannot be written in a
// text, since it would be filled. The hints now hold no placeholders, so one added there takes its
// part after those of WHAT.
inline constexpr findingtext findingtexts[] = {
    {"bom", "the file starts with a UTF-8 byte-order mark, read as part of its first line",
     "save the file without a byte-order mark"},
    {"blankrule", "line of the rules block holds only blanks and is read as a rule",
     "only an empty line ends the rules block: remove the blanks or the carriage return"},
    {"nohead", "rule line '{TEXT}' has no head of the form name(...)",
     "the run skips it; write name(V,...):- before the body"},
    {"parens", "rule '{RULE}': parentheses do not pair up ({N} '(' and {N} ')')",
     "close every argument list with ')'"},
    {"notitem", "rule '{RULE}': body item '{TEXT}' is neither an atom nor a comparison",
     "it is ignored; write an atom as name(args) and a comparison as X=c, X<c or X>c"},
    {"trailing", "rule '{RULE}': text '{TEXT}' after the last item is ignored",
     "only one character, such as '.', may follow the last atom"},
    {"blankseparator", "rule '{RULE}': blank where a separator belongs",
     "':-' follows the head's ')' directly and one character follows each atom's ')': write "
     "them without blanks"},
    {"blankname", "rule '{RULE}': '{TEXT}' begins or ends with a blank, which is part of it",
     "blanks are kept as written: write no blank after ',' or around a name"},
    {"blankoperator", "rule '{RULE}': comparison '{TEXT}' has a blank next to its operator",
     "the first byte is the variable, the second the operator: write X>5 without blanks"},
    {"badoperator",
     "rule '{RULE}': comparison '{TEXT}' reads as variable '{VAR}' with operator '{OP}', which "
     "passes every row",
     "a comparison's variable is one byte and its operator one of =, < and >: name the "
     "column with a one-letter variable"},
    {"widevariable",
     "rule '{RULE}': comparison '{TEXT}' starts with '{LETTER}', one letter of {N} bytes, so it "
     "reads as variable '{VAR}' with operator '{OP}', which passes every row",
     "a comparison's variable and operator are its first two bytes: name the column with a "
     "letter of one byte, A to Z or a to z"},
    {"twocharoperator",
     "rule '{RULE}': comparison '{TEXT}' reads as operator '{OP}' with the value '{VALUE}'",
     "there is no >=, <=, != or ==: use one of =, < and >"},
    {"quotedvalue",
     "rule '{RULE}': comparison '{TEXT}' compares with the quotes included, so {EFFECT}",
     "stored values carry no quotes: write the value bare, as in S=paid"},
    {"doublequotedvalue",
     "rule '{RULE}': comparison '{TEXT}' compares with the double quotes included, so {EFFECT}",
     "a double quote is an ordinary byte, not a quote: write the value bare, as in D=eng"},
    {"argumentvariable",
     "rule '{RULE}': argument '{TEXT}' of atom '{NAME}' is a variable, not a constant, so it "
     "selects no rows by its value",
     "only a digit or a single quote starts a constant: write it between single quotes, as in "
     "'-5' or 'eng'"},
    {"lastvalue",
     "rule '{RULE}': comparison '{TEXT}' runs to the line end, so its value is '{VALUE}'",
     "write nothing after a comparison that ends the rule"},
    {"freecondition",
     "rule '{RULE}': comparison '{TEXT}' names no variable of an atom, so it filters no row and "
     "adds a column '{VAR}' holding its value",
     "compare a one-letter variable that an atom of the body names"},
    {"numberwidth",
     "rule '{RULE}': comparison '{TEXT}' compares numbers of different widths as bytes: in "
     "column '{COLUMN}' of '{NAME}', '{VALUE}' {OP} '{CONST}' as bytes, so it {EFFECT}",
     "values compare byte by byte, so 99 sorts after 100: pad numbers to one width with leading "
     "zeros, in the data and in the comparison"},
    {"unknownrelation",
     "rule '{RULE}': atom '{NAME}' names no relation of the file and no earlier rule's head",
     "it contributes no rows; a rule sees the relations of the file and the heads of the rules "
     "above it"},
    {"sharedname",
     "rule '{RULE}': atom '{NAME}' reads {N} relations of that name ({PLACES}): {WHICH}",
     "give each relation a name of its own, or write all its rows under one schema line"},
    {"arity",
     "rule '{RULE}': atom '{NAME}' has {N arguments} but relation '{NAME}' has {N columns}",
     "argument j stands for column j: give one argument per column"},
    {"headunnamed", "rule '{RULE}': head variable '{VAR}' appears in no atom and no comparison",
     "a head variable keeps the columns where an atom of the body names it"},
    {"headwidth", "rule '{RULE}': derives {N columns} ({COLUMNS}) but the head shows {N variables}",
     "the relations decide the columns: an atom with a constant keeps all its variable columns, "
     "and columns of other names or kinds are not merged"},
    {"product",
     "rule '{RULE}': {ITEM} shares no column of the same name and kind with the operands before "
     "it ({COLUMNS} against {COLUMNS}), so the join pairs every row with every row",
     "joins match the relations' own column names and kinds: keep a linking variable in the head "
     "and give it columns of one name"},
    {"productnote",
     "rule '{RULE}': {ITEM} has no column name in common with the operands before it "
     "({COLUMNS} against {COLUMNS}), so the join pairs every row with every row",
     "taken as a meant product of different relations; to link them instead, give the linking "
     "columns one name and kind",
     true},
    {"unlinked",
     "rule '{RULE}': variable '{VAR}' of atoms '{NAME}' and '{NAME}' is not in the head, so it "
     "links nothing",
     "only head variables keep columns: add it to the head to join on it"},
    {"unlinkednames",
     "rule '{RULE}': variable '{VAR}' stands for column '{COLUMN}' of '{NAME}' and column "
     "'{COLUMN}' of '{NAME}', which the join does not match",
     "columns join only when their names and kinds are the same: rename a column, or derive a "
     "relation with matching names first"},
    {"unlinkedkinds",
     "rule '{RULE}': variable '{VAR}' stands for column '{COLUMN}' of '{NAME}' and of '{NAME}', "
     "quoted in one relation, bare in the other, so the join does not match them",
     "columns join only when their kinds are the same too: quote that column's values in both "
     "relations or in neither"},
    {"mergewidth",
     "rule '{RULE}': derives {N columns} but the held relation '{NAME}' has {N}, so its rows are "
     "not added",
     "give the rule as many columns as the relation it extends, or another head name"},
    {"nocolumns",
     "rule '{RULE}': derives a relation without columns, written as '{NAME}(' that cannot be "
     "read back",
     "its header has no ')' and no line end, so read back, the relations after it become its "
     "rows: give the head a variable that an atom names"},
    {"norows",
     "relation '{NAME}' has no rows: the empty line after its schema line is read as a row, and "
     "{EFFECT}",
     "the file cannot hold a relation without rows: give it a row, or leave it out"},
    {"trailingcomma",
     "relation '{NAME}': the schema line ends in ',)', so the ')' ends no column list and its "
     "line end is read as a first row without values: the columns get no kinds",
     "remove the comma before ')'"},
    {"rowwidth", "relation '{NAME}': a row of {N values} for {N columns} (rows like this: {N})",
     "a quote does not group: 'Smith, John' is two values, and an empty field (1,,2 or '') gives "
     "no value"},
    {"blankrow",
     "relation '{NAME}': a line of blanks is read as a row of one value (rows like this: {N})",
     "a line that holds blanks is not empty, so it does not end the relation: remove the blanks"},
    {"schemarow", "relation '{NAME}': a row that looks like a schema line (rows like this: {N})",
     "end each relation with an empty line before the next schema line"},
    {"blankvalue",
     "relation '{NAME}': value '{VALUE}' {ENDS} with a blank, which is part of it (values like "
     "this: {N})",
     "blanks next to ',' and quotes are data: write values without them, so that F=1 finds 1"},
    {"doublequoteddata",
     "relation '{NAME}': value '{VALUE}' holds double quotes, which are data (values like this: "
     "{N})",
     "only the single quote ends a value: write values bare or between single quotes, as in "
     "'eng'"},
    {"carriagereturn", "{PLACE}: a line ends in a carriage return (lines like this: {N})",
     "a carriage return is data here: convert the file to plain newline line ends"},
    {"nul", "{PLACE}: a line holds NUL bytes (lines like this: {N})",
     "the file is not plain text; save it as UTF-8"},
};

// Counts entries against the last enumerator, so `nul` has to stay last, or this line must name
// the new last kind. Equal counts do not prove equal order: two swapped entries still compile, and
// each kind then shows the other's texts.
static_assert(std::size(findingtexts) == static_cast<size_t>(findingkind::nul) + 1);

// The kind's number is the index, without a range check, so `k` must be one of the enumerators.
// The reference stays valid for the whole run because the table is static.
inline const findingtext& textof(findingkind k) {
  return findingtexts[static_cast<size_t>(k)];
}

struct finding {
  idx line = 0;    // from 1
  idx column = 0;  // byte column from 1; 0 when the finding is about a whole line
  // Value-initialised to the first enumerator, so a finding made without makefinding counts as
  // `bom`.
  findingkind kind{};
  // Owned strings, unlike the views in findingtext: a finding can outlive the parts it was made
  // from.
  std::string what;  // filled-in texts, without the line end
  std::string hint;
};

// "1 column", "2 columns": a count and its noun, singular for one, for the
// parts written {N columns} and the like.
std::string counted(idx n, std::string_view noun);

// A finding of `kind` with its {WORD} parts replaced, in order of appearance
// in WHAT then HINT, by `parts` written as visible bytes. Missing parts leave
// the rest of the placeholders as they are.
finding makefinding(findingkind kind, idx line, idx column,
                    std::initializer_list<std::string_view> parts);

// Whether `f` is a note, which leaves the exit status at 0.
inline bool isnote(const finding& f) {
  // Severity is not stored in the finding but looked up by kind, so the table's flag alone decides
  // it, here and in formatfinding.
  return textof(f.kind).note;
}

// "PATH:LINE[:COLUMN]: warning: WHAT; HINT" ("note:" for a note), PATH as
// visible bytes.
std::string formatfinding(std::string_view path, const finding& f);

}  // namespace relrules
