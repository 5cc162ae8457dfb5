// JSON as the host writes it: compact, with the characters that could end a script escaped.
#pragma once
#include <boost/json/value.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The value as compact JSON; "<", ">", "&", U+2028 and U+2029 inside strings become \u escapes.
// Object members keep their stored order: build maps in byte order of their keys.
std::string writeJson(const boost::json::value& v);

// `json` must be valid JSON text: gives it with the white space between tokens removed
// and the same escapes as writeJson; values are kept exactly as written.
std::string compactJson(std::string_view json);
// compactJson in place: text that is compact already is left as it is, without a copy.
void compactJsonInPlace(std::string& json);

// Tells, piece by piece while a text arrives, whether compactJson would leave it as it is.
class CompactCheck {
 public:
  // `received` is everything that has arrived so far, in one buffer that only grows.
  void advance(std::string_view received);
  // After the last piece: whether compactJson(received) is `received` itself.
  bool finish(std::string_view received);

 private:
  bool step(std::string_view s, bool last);
  std::size_t at_ = 0;  // bytes taken
  bool inString_ = false;
  bool changed_ = false;
};

// Applies the escapes of writeJson to valid JSON text, in place of the original bytes.
void escapeJson(std::string& out, std::string_view json);

// `text` with every unpaired UTF-16 surrogate escape (a "\ud83d" without its other half)
// written as "\ufffd", which has the same length; nullopt when there is none. Browsers
// write such escapes for a text cut inside a pair, and the JSON library refuses them.
std::optional<std::string> mendSurrogates(std::string_view text);

// The first JSON value of `body` as raw text, without the white space around it;
// nullopt when the body does not start with a complete valid value. Unpaired surrogate
// escapes count as valid, and the view keeps them as they were.
std::optional<std::string_view> firstValue(std::string_view body);

// The first value of `body` as firstValue gives it, when a ValueCheck over the same bytes
// finished with `length`.
std::string_view checkedValue(std::string_view body, std::size_t length);

// Checks the first JSON value of a body piece by piece while it arrives, by the rules of
// firstValue, so that nothing is left to check once the last byte is in.
class ValueCheck {
 public:
  ValueCheck();
  ~ValueCheck();
  ValueCheck(const ValueCheck&) = delete;
  ValueCheck& operator=(const ValueCheck&) = delete;
  // The two halves of the check, which two threads may take on side by side over the same
  // bytes: the syntax, and the UTF-8 of the text.
  enum class Half { syntax, text };
  // `received` is everything that has arrived so far, in one buffer that only grows.
  void advance(std::string_view received);
  void advance(std::string_view received, Half half);
  // After the last piece: how many bytes the first value and the white space after it take,
  // when the body starts with a complete valid value. nullopt leaves the verdict to
  // firstValue (which also reads a text whose surrogate escapes need mending).
  std::optional<std::size_t> finish(std::string_view received);

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// `json` (valid JSON text) as a list of strings, a null item as empty text; nullopt when it
// is not an array or holds anything else. Builds nothing but the list.
std::optional<std::vector<std::string>> stringList(std::string_view json);

// `json` (valid JSON text) with the white space between its tokens removed; strings,
// numbers and escapes kept exactly as written.
std::string withoutSpace(std::string_view json);

// The four bytes JSON counts as white space.
constexpr bool jsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
