// JSON writing, compaction and the raw first value of a body.
#include "json_out.h"

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/serialize.hpp>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "tasks.h"

namespace json = boost::json;

namespace {

// Validates without building anything, so a 40 MiB save costs one scan.
struct NullHandler {
  static constexpr std::size_t max_object_size = std::size_t(-1);
  static constexpr std::size_t max_array_size = std::size_t(-1);
  static constexpr std::size_t max_key_size = std::size_t(-1);
  static constexpr std::size_t max_string_size = std::size_t(-1);
  bool on_document_begin(json::error_code&) { return true; }
  bool on_document_end(json::error_code&) { return true; }
  bool on_object_begin(json::error_code&) { return true; }
  bool on_object_end(std::size_t, json::error_code&) { return true; }
  bool on_array_begin(json::error_code&) { return true; }
  bool on_array_end(std::size_t, json::error_code&) { return true; }
  bool on_key_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_key(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string_part(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_string(json::string_view, std::size_t, json::error_code&) { return true; }
  bool on_number_part(json::string_view, json::error_code&) { return true; }
  bool on_int64(std::int64_t, json::string_view, json::error_code&) { return true; }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code&) { return true; }
  bool on_double(double, json::string_view, json::error_code&) { return true; }
  bool on_bool(bool, json::error_code&) { return true; }
  bool on_null(json::error_code&) { return true; }
  bool on_comment_part(json::string_view, json::error_code&) { return true; }
  bool on_comment(json::string_view, json::error_code&) { return true; }
};

// Takes an array of strings and nulls and nothing else, failing at the first other token,
// so a hostile list costs no more than the strings it holds.
struct StringsHandler : NullHandler {
  std::vector<std::string> items;
  std::string cur;
  int depth = 0;
  static bool refuse(json::error_code& ec) {
    ec = json::error::syntax;
    return false;
  }
  bool on_object_begin(json::error_code& ec) { return refuse(ec); }
  bool on_array_begin(json::error_code& ec) { return depth++ == 0 || refuse(ec); }
  bool on_array_end(std::size_t, json::error_code&) { return --depth, true; }
  bool on_string_part(json::string_view s, std::size_t, json::error_code& ec) {
    if (depth != 1) return refuse(ec);
    cur.append(s.data(), s.size());
    return true;
  }
  bool on_string(json::string_view s, std::size_t, json::error_code& ec) {
    if (depth != 1) return refuse(ec);
    cur.append(s.data(), s.size());
    items.push_back(std::move(cur));
    cur.clear();
    return true;
  }
  bool on_number_part(json::string_view, json::error_code& ec) { return refuse(ec); }
  bool on_int64(std::int64_t, json::string_view, json::error_code& ec) { return refuse(ec); }
  bool on_uint64(std::uint64_t, json::string_view, json::error_code& ec) { return refuse(ec); }
  bool on_double(double, json::string_view, json::error_code& ec) { return refuse(ec); }
  bool on_bool(bool, json::error_code& ec) { return refuse(ec); }
  bool on_null(json::error_code& ec) {
    if (depth != 1) return refuse(ec);
    items.emplace_back();
    return true;
  }
};

// Appends one byte of JSON text, escaping what must not reach a script element. These
// bytes can only stand inside strings in valid JSON, so no string state is needed.
inline void putEscaped(std::string& out, std::string_view s, std::size_t& i) {
  char c = s[i];
  switch (c) {
    case '<': out += "\\u003c"; return;
    case '>': out += "\\u003e"; return;
    case '&': out += "\\u0026"; return;
    case '\xE2':
      if (i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
        out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += 2;
        return;
      }
      break;
    default: break;
  }
  out += c;
}

}  // namespace

void escapeJson(std::string& out, std::string_view json) {
  out.reserve(out.size() + json.size());
  for (std::size_t i = 0; i < json.size(); ++i) putEscaped(out, json, i);
}

std::string writeJson(const json::value& v) {
  std::string out;
  escapeJson(out, json::serialize(v));
  return out;
}

namespace {

// The bytes that end a run copied as it is: outside strings white space and the opening quote;
// inside strings the backslash, the closing quote and the first bytes of what is escaped.
struct Stops {
  bool outside[256] = {};
  bool inside[256] = {};
  constexpr Stops() {
    for (char c : {' ', '\t', '\n', '\r', '"'}) outside[static_cast<unsigned char>(c)] = true;
    for (char c : {'\\', '"', '<', '>', '&', '\xE2'}) inside[static_cast<unsigned char>(c)] = true;
  }
};
constexpr Stops stops;

}  // namespace

namespace {

#ifdef __SSE2__
// From `i` on, skips whole blocks of 16 bytes that compaction leaves as they are: no
// backslash, no byte that is escaped or begins an escaped letter, no tab or line end, and no
// space outside a string; `inString` follows the quotes passed. Gives where it stopped: at a
// block that holds one of those bytes, or where fewer than 16 bytes are left.
std::size_t plainBlocks(std::string_view s, std::size_t i, bool& inString) {
  const char* p = s.data();
  const std::size_t n = s.size();
  const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\'), space = _mm_set1_epi8(' '),
                tab = _mm_set1_epi8('\t'), lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r'),
                lt = _mm_set1_epi8('<'), gt = _mm_set1_epi8('>'), amp = _mm_set1_epi8('&'),
                e2 = _mm_set1_epi8(static_cast<char>(0xE2));
  for (; i + 16 <= n; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    __m128i other = _mm_or_si128(
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, backslash), _mm_cmpeq_epi8(v, tab)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))),
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, lt), _mm_cmpeq_epi8(v, gt)),
                     _mm_or_si128(_mm_cmpeq_epi8(v, amp), _mm_cmpeq_epi8(v, e2))));
    if (_mm_movemask_epi8(other) != 0) break;
    auto q = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, quote)));
    auto sp = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, space)));
    // Bit k of `in` is set where byte k lies inside a string, the opening quote counted in.
    unsigned in = q;
    in ^= in << 1;
    in ^= in << 2;
    in ^= in << 4;
    in ^= in << 8;
    if (inString) in = ~in;
    in &= 0xFFFF;
    if (sp & ~in) break;
    inString = (in >> 15) & 1;
  }
  return i;
}
#else
std::size_t plainBlocks(std::string_view, std::size_t i, bool&) { return i; }
#endif

// Compacts `s` into `out` when anything in it changes; false (and `out` untouched) when the
// text is compact and escaped already.
bool compact(std::string_view s, std::string& out) {
  const std::size_t n = s.size();
  std::size_t kept = 0;  // bytes before this are in `out` or dropped
  bool inString = false, changed = false;
  auto start = [&] {
    if (!changed) out.reserve(n + 64);
    changed = true;
  };
  for (std::size_t i = 0; i < n;) {
    // A block that holds something is taken byte by byte to its end, before skipping again.
    std::size_t until = plainBlocks(s, i, inString) + 16;
    i = std::max(i, until - 16);
    while (i < n && i < until) {
      const bool* stop = inString ? stops.inside : stops.outside;
      while (i < n && !stop[static_cast<unsigned char>(s[i])]) ++i;
      if (i == n) break;
      char c = s[i];
      if (!inString) {
        if (c == '"') {
          inString = true;
          ++i;
          continue;
        }
        start();
        out.append(s, kept, i - kept);  // white space is dropped
        kept = ++i;
      } else if (c == '\\') {  // the escaped byte is kept as it is
        i = std::min(n, i + 2);
      } else if (c == '"') {
        inString = false;
        ++i;
      } else if (c == '\xE2' &&
                 !(i + 2 < n && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9'))) {
        ++i;  // another letter that begins alike
      } else {
        start();
        out.append(s, kept, i - kept);
        putEscaped(out, s, i);
        kept = ++i;
      }
    }
  }
  if (changed) out.append(s, kept, n - kept);
  return changed;
}

}  // namespace

// Takes the bytes of `s` from at_ on as compact() would, up to a change; a byte whose meaning
// depends on bytes still to come is left for later unless `last`. False when it waits.
bool CompactCheck::step(std::string_view s, bool last) {
  const std::size_t n = s.size();
  while (!changed_ && at_ < n) {
    at_ = plainBlocks(s, at_, inString_);
    for (const std::size_t until = std::min(n, at_ + 16); !changed_ && at_ < until;) {
      char c = s[at_];
      if (!inString_) {
        if (jsonSpace(c)) changed_ = true;
        else if (c == '"') inString_ = true;
        ++at_;
      } else if (c == '\\') {
        if (at_ + 1 >= n && !last) return false;
        at_ = std::min(n, at_ + 2);
      } else if (c == '"') {
        inString_ = false;
        ++at_;
      } else if (c == '<' || c == '>' || c == '&') {
        changed_ = true;
      } else if (c == '\xE2') {
        if (at_ + 2 >= n && !last) return false;
        changed_ = at_ + 2 < n && s[at_ + 1] == '\x80' && (s[at_ + 2] == '\xA8' || s[at_ + 2] == '\xA9');
        ++at_;
      } else {
        ++at_;
      }
    }
  }
  return true;
}

void CompactCheck::advance(std::string_view received) { step(received, false); }

bool CompactCheck::finish(std::string_view received) {
  step(received, true);
  return !changed_;
}

// Skips what needs nothing done a block at a time and copies what lies between changes in one
// piece: text the page saved (no white space, nothing to escape) is not copied at all in place,
// so a stored file of 40 MB is passed on at about the speed of reading it.
std::string compactJson(std::string_view s) {
  std::string out;
  if (!compact(s, out)) out = s;
  return out;
}

void compactJsonInPlace(std::string& text) {
  std::string out;
  if (compact(text, out)) text = std::move(out);
}

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the "\uXXXX" escape at `i`, or -1.
long unitAt(std::string_view s, std::size_t i) {
  if (i + 6 > s.size() || s[i] != '\\' || s[i + 1] != 'u') return -1;
  long v = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    int h = hexValue(s[k]);
    if (h < 0) return -1;
    v = v * 16 + h;
  }
  return v;
}

std::optional<std::size_t> parsedLength(std::string_view body, bool anyBytes) {
  json::parse_options opt;
  opt.max_depth = 1024;
  opt.allow_invalid_utf8 = anyBytes;
  json::basic_parser<NullHandler> p(opt);
  json::error_code ec;
  std::size_t used = p.write_some(false, body.data(), body.size(), ec);
  if (ec || !p.done()) return std::nullopt;
  return used;
}

#ifdef __SSE2__
// From `p` (the start of a sequence) on, skips blocks of 16 bytes that hold only ASCII and
// whole two-byte sequences (Hebrew, Latin letters with marks): each continuation byte right
// after a lead byte from C2 to DF, and each such lead byte followed by one. A lead byte
// closing a block is left for the next. Stops at any other byte, which the full rules take.
const char* wholeBlocks(const char* p, const char* end) {
  const __m128i contTop = _mm_set1_epi8(static_cast<char>(0xC0)), leadLow = _mm_set1_epi8(static_cast<char>(0xC1)),
                leadTop = _mm_set1_epi8(static_cast<char>(0xE0));
  while (end - p >= 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    auto high = static_cast<unsigned>(_mm_movemask_epi8(v));
    if (high == 0) {
      p += 16;
      continue;
    }
    // As signed bytes: continuation bytes 80..BF lie below C0, leads C2..DF between C1 and E0.
    auto cont = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmplt_epi8(v, contTop)));
    auto lead = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_and_si128(_mm_cmpgt_epi8(v, leadLow), _mm_cmplt_epi8(v, leadTop))));
    if ((cont | lead) != high || ((lead << 1) & 0xFFFF) != cont) break;
    p += (lead & 0x8000) ? 15 : 16;
  }
  return p;
}
#else
const char* wholeBlocks(const char* p, const char*) { return p; }
#endif

// How many bytes the UTF-8 sequence that `lead` starts takes; 0 for a byte no sequence starts
// with (a continuation byte, an overlong two-byte lead, or one past U+10FFFF).
std::size_t sequenceLength(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// Whether the `len` bytes at `p` are one well-formed sequence (RFC 3629): the second byte's
// range depends on the first, which rules out overlong forms, surrogates and code points
// past U+10FFFF.
bool wellFormedSequence(const char* p, std::size_t len) {
  auto b = [p](std::size_t i) { return static_cast<unsigned char>(p[i]); };
  unsigned char lo = 0x80, hi = 0xBF;
  switch (b(0)) {
    case 0xE0: lo = 0xA0; break;
    case 0xED: hi = 0x9F; break;
    case 0xF0: lo = 0x90; break;
    case 0xF4: hi = 0x8F; break;
    default: break;
  }
  if (b(1) < lo || b(1) > hi) return false;
  for (std::size_t i = 2; i < len; ++i)
    if ((b(i) & 0xC0) != 0x80) return false;
  return true;
}

// Where the first ill-formed UTF-8 sequence of `s` begins, by the rules the JSON library
// holds strings to (no overlong forms, no surrogates, nothing past U+10FFFF); npos when there is none. With
// `cut`, a sequence that the end of `s` cuts short is not counted but told there.
std::size_t firstIllFormed(std::string_view s, std::size_t* cut = nullptr) {
  const char* p = s.data();
  const char* end = p + s.size();
  if (cut) *cut = s.size();
  while (p != end) {
    p = wholeBlocks(p, end);
    while (end - p >= 8) {  // plain ASCII, eight bytes at a time
      std::uint64_t w;
      std::memcpy(&w, p, 8);
      if (w & 0x8080808080808080u) break;
      p += 8;
    }
    if (p == end) break;
    if (static_cast<unsigned char>(*p) < 0x80) {
      ++p;
      continue;
    }
    std::size_t len = sequenceLength(static_cast<unsigned char>(*p));
    if (cut && len != 0 && std::size_t(end - p) < len) {
      // Whole so far when every byte there is a continuation byte; the rest is still to come.
      bool whole = true;
      for (const char* q = p + 1; q != end; ++q) whole = whole && (static_cast<unsigned char>(*q) & 0xC0) == 0x80;
      if (whole) {
        *cut = std::size_t(p - s.data());
        break;
      }
    }
    if (len == 0 || std::size_t(end - p) < len || !wellFormedSequence(p, len))
      return std::size_t(p - s.data());
    p += len;
  }
  return std::string_view::npos;
}

// From this size on the UTF-8 check runs in parts beside the parse.
constexpr std::size_t splitFloor = std::size_t(1) << 20;
constexpr std::size_t checkParts = 4;

// How many bytes of `body` its first value and the white space after it take; nullopt when
// the body does not start with a complete valid value.
std::optional<std::size_t> valueLength(std::string_view body) {
  if (body.size() < splitFloor) return parsedLength(body, false);
  // The library's UTF-8 check is the slower half of its parse. Outside strings it takes no
  // byte above 0x7F in any case, so a parse without the check, and the check of the bytes up
  // to the end of the value done in parts side by side, give the same verdict. A part starts
  // where a sequence does, so the part before it ends whole or shows the cut as ill-formed.
  std::size_t start[checkParts + 1];
  start[0] = 0;
  start[checkParts] = body.size();
  for (std::size_t i = 1; i < checkParts; ++i) {
    std::size_t at = std::max(start[i - 1], body.size() / checkParts * i);
    while (at < body.size() && (static_cast<unsigned char>(body[at]) & 0xC0) == 0x80) ++at;
    start[i] = at;
  }
  std::size_t bad[checkParts];
  bool parseThrew = false;
  auto check = [&](std::size_t i) {
    std::size_t at = firstIllFormed(body.substr(start[i], start[i + 1] - start[i]));
    bad[i] = at == std::string_view::npos ? at : start[i] + at;
  };
  std::optional<std::size_t> used;
  // The parse is the last part; parts no helper takes are done here.
  runParts(checkParts + 1, [&](std::size_t i) {
    if (i < checkParts) return check(i);
    try {
      used = parsedLength(body, true);
    } catch (...) {
      parseThrew = true;
    }
  });
  if (parseThrew) throw std::bad_alloc();
  if (!used) return std::nullopt;
  for (std::size_t b : bad)
    if (b < *used) return std::nullopt;
  return used;
}

}  // namespace

struct ValueCheck::State {
  json::basic_parser<NullHandler> parser{[] {
    json::parse_options opt;
    opt.max_depth = 1024;
    opt.allow_invalid_utf8 = true;  // checked beside it, as in valueLength
    return opt;
  }()};
  // The syntax half's own.
  std::size_t parsed = 0;  // bytes the parser took
  bool complete = false;   // the first value is over: later bytes are not read
  bool badSyntax = false;
  // The text half's own. It reads on to the end of what came, and the verdict counts only
  // what it found before the end of the value.
  std::size_t scanned = 0;  // bytes known to be whole UTF-8
  std::size_t badText = std::string_view::npos;
};

ValueCheck::ValueCheck() : s_(std::make_unique<State>()) {}
ValueCheck::~ValueCheck() = default;

void ValueCheck::advance(std::string_view received) {
  advance(received, Half::syntax);
  advance(received, Half::text);
}

void ValueCheck::advance(std::string_view received, Half half) {
  State& s = *s_;
  if (half == Half::syntax) {
    if (s.badSyntax || s.complete || received.size() <= s.parsed) return;
    json::error_code ec;
    std::size_t n = s.parser.write_some(true, received.data() + s.parsed, received.size() - s.parsed, ec);
    if (ec) {
      s.badSyntax = true;
      return;
    }
    s.parsed += n;
    s.complete = s.parser.done();
    return;
  }
  if (s.badText != std::string_view::npos || received.size() <= s.scanned) return;
  std::size_t cut;
  std::size_t bad = firstIllFormed(received.substr(s.scanned), &cut);
  if (bad != std::string_view::npos) s.badText = s.scanned + bad;
  else s.scanned += cut;
}

std::optional<std::size_t> ValueCheck::finish(std::string_view received) {
  advance(received);
  State& s = *s_;
  if (s.badSyntax) return std::nullopt;
  if (!s.complete) {
    json::error_code ec;
    std::size_t n = s.parser.write_some(false, received.data() + s.parsed, 0, ec);
    if (ec || !s.parser.done()) return std::nullopt;
    s.parsed += n;
  }
  if (s.parsed > received.size()) return std::nullopt;
  // Only the bytes up to the end of the value count, as in valueLength; a sequence cut by the
  // end of what came is ill-formed, but the value ends before it then.
  if (s.badText < s.parsed) return std::nullopt;
  if (s.badText == std::string_view::npos && s.scanned < s.parsed) return std::nullopt;
  return s.parsed;
}

std::optional<std::string> mendSurrogates(std::string_view s) {
  std::optional<std::string> out;
  // Outside strings a backslash is an error anyway, so escapes can be taken from the start
  // two by two without knowing where strings begin.
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') continue;
    long u = unitAt(s, i);
    if (u < 0) {
      ++i;  // "\\", "\"" and the like: the next byte is not an escape of its own
      continue;
    }
    bool high = u >= 0xD800 && u <= 0xDBFF, low = u >= 0xDC00 && u <= 0xDFFF;
    if (high) {
      long next = unitAt(s, i + 6);
      if (next >= 0xDC00 && next <= 0xDFFF) {
        i += 11;  // a whole pair
        continue;
      }
    }
    if (high || low) {
      if (!out) out.emplace(s);
      out->replace(i + 2, 4, "fffd");
    }
    i += 5;
  }
  return out;
}

namespace {
std::optional<std::string_view> valueIn(std::string_view body, std::size_t used) {
  std::size_t begin = 0, end = std::min(used, body.size());
  while (begin < end && jsonSpace(body[begin])) ++begin;
  while (end > begin && jsonSpace(body[end - 1])) --end;
  if (begin == end) return std::nullopt;
  return body.substr(begin, end - begin);
}
}  // namespace

std::optional<std::string_view> firstValue(std::string_view body) {
  auto used = valueLength(body);
  if (!used && body.find("\\u") != std::string_view::npos)
    if (auto mended = mendSurrogates(body)) used = valueLength(*mended);
  if (!used) return std::nullopt;
  return valueIn(body, *used);
}

std::string_view checkedValue(std::string_view body, std::size_t length) {
  // A valid value is never empty or white space alone.
  return valueIn(body, length).value_or(std::string_view());
}

namespace {
std::optional<std::vector<std::string>> strings(std::string_view text) {
  json::basic_parser<StringsHandler> p(json::parse_options{});
  json::error_code ec;
  p.write_some(false, text.data(), text.size(), ec);
  if (ec || !p.done()) return std::nullopt;
  return std::move(p.handler().items);
}
}  // namespace

std::optional<std::vector<std::string>> stringList(std::string_view text) {
  auto list = strings(text);
  if (!list)
    if (auto mended = mendSurrogates(text)) list = strings(*mended);
  return list;
}

std::string withoutSpace(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool inString = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (inString) {
      out += c;
      if (c == '\\' && i + 1 < s.size()) out += s[++i];
      else if (c == '"') inString = false;
    } else if (!jsonSpace(c)) {
      if (c == '"') inString = true;
      out += c;
    }
  }
  return out;
}
