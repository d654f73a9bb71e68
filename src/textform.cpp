#include "textform.h"

#include <cstring>
#include <string_view>

namespace relrules {

void writerelation(writer& out, const std::string& name, const std::vector<std::string>& columns,
                   const std::vector<int32_t>& kinds, const rowstore& rows) {
  out.put(name);
  out.put('(');
  for (idx i = 0; i < columns.size(); ++i) {
    out.put(columns[i]);
    out.put(i + 1 < columns.size() ? std::string_view(",") : std::string_view(")\n"));
  }
  // Whether each value position is quoted, up to the widest row.
  const idx widest = rows.widest();
  std::vector<unsigned char> quoted(widest);
  for (idx j = 0; j < widest && j < kinds.size(); ++j) quoted[j] = kinds[j] > 0;

  constexpr idx kahead = 16;  // rows whose bytes are fetched ahead of use
  const idx n = rows.size();
  for (idx i = 0; i < n; ++i) {
    if (i + kahead < n) {
      const row next = rows.at(i + kahead);
      if (!next.empty()) __builtin_prefetch(next[0].data());
    }
    const row r = rows.at(i);
    const value* v = r.data();
    const idx w = r.size();
    // Exact length of the line: values, two quotes per quoted value, the
    // commas between values and the line end.
    idx len = w == 0 ? 1 : w;  // w - 1 commas and the line end
    for (idx j = 0; j < w; ++j) len += v[j].size() + (quoted[j] ? 2 : 0);
    char* p = out.append(len);
    for (idx j = 0; j < w; ++j) {
      if (quoted[j]) *p++ = '\'';
      if (!v[j].empty()) std::memcpy(p, v[j].data(), v[j].size());
      p += v[j].size();
      if (quoted[j]) *p++ = '\'';
      *p++ = j + 1 < w ? ',' : '\n';
    }
    if (w == 0) *p++ = '\n';
    out.drain();
  }
  out.put('\n');
}

}  // namespace relrules
