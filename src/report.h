// --profile-html: a profile (profile.h) as one self-contained HTML page. The
// page carries the profile's objects and the script and style that draw
// them; it fetches nothing. It shows one bar per rule by wall time, slowest
// first or in file order, and the picked rule's steps with rows in and out.
// Bars are drawn a thousand at a time, so that 10,000 rules stay quick.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace relrules {

// What reportpage made of a profile: the page, or why there is none.
struct reportresult {
  std::string page;    // the HTML page; empty on failure
  size_t badline = 0;  // on failure: the line (from 1) that is not a profile object
  std::string reason;  // on failure: what is wrong with it
};

// The page for `profile`, the text of a profile file: a JSON object per
// line (empty lines skipped), the first of type "run". A profile cut off
// before its totals still gives a page.
reportresult reportpage(std::string_view profile);

}  // namespace relrules
