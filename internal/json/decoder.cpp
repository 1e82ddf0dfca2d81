/*
 * Reads JSON one byte at a time with a state machine and stores matching values through the
 * pointers of a Binding. Feed hands bytes to Step, which picks a handler by state_; the handlers
 * call BeginValue when a value opens and EndString, EndNumber or EndValue when it closes. stack_
 * stands in for recursion, so a body may be cut between two Feed calls at any byte. field_, slot_
 * and collect_ tell where a finished value goes, or that it is only checked. Syntax errors stop
 * the reading through Fail, while misfits wait in deferred_ until the outermost value closes.
 */
#include "internal/json/decoder.hpp"

#include <utility>

#include "internal/json/quote.hpp"
#include "internal/json/utf8.hpp"
#include "internal/text/ascii.hpp"

namespace internal::json {

// A comma leads to kValue or kKey, not back to the OrEnd states, and this is what makes [1,] and
// {"a":1,} errors.
enum class Decoder::State : std::uint8_t {
  kTop,         // before the value: white space, then { or null
  kValue,       // a value must start
  kValueOrEnd,  // just after [: a value or ]
  kKeyOrEnd,    // just after {: a key or }
  kKey,         // after a comma in an object: a key
  kColon,       // after a key
  kAfterValue,  // after a value inside a container: a comma or the closer
  kString,      // inside a string
  kEscape,      // after a backslash in a string
  kHex,         // inside \uXXXX
  kNeg,         // number: after -
  kZero,        // number: a lone leading 0
  kInt,         // number: in the integer digits
  kDot,         // number: after the point
  kFrac,        // number: in the fraction digits
  kExp,         // number: after e or E
  kExpSign,     // number: after the exponent's sign
  kExpDigits,   // number: in the exponent digits
  kWord,        // inside true, false or null
  kBadChar,     // gathering the rest of an offending character
  kEnd,         // done or failed
};

// What the value being read fills.
enum class Decoder::Slot : std::uint8_t {
  kNone,     // nothing: the value is only checked
  kField,    // the field field_ of the record
  kElement,  // an element of the list field field_
  kKey,      // the string is a member name
};

namespace {

// Kinds of field, as the index of their Target alternative.
constexpr std::size_t kText = 0, kNumber = 1, kOptionalNumber = 2, kList = 3, kOptionalText = 4, kOptionalList = 5,
                      kOptionalBool = 6;

// Indexed by Target::index(), so the order must follow the variant's alternatives and the
// constants above. An optional kind shows the same name as its plain one.
constexpr std::string_view kTypeNames[] = {"string", "uint32", "uint32", "[]uint32", "string", "[]uint32", "bool"};

// ListOf is the list a list field fills: the list itself, or the list an
// optional list holds once its array has begun.
std::vector<std::uint32_t>* ListOf(const Target& t) {
  // The double dereference below needs an optional that holds a list; BeginValue emplaces one at
  // the [ before an element can be read.
  if (t.index() == kList) return std::get<kList>(t);
  return &**std::get<kOptionalList>(t);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// MakeValidUTF8 replaces each byte of s that is not part of well-formed UTF-8
// by U+FFFD.
void MakeValidUTF8(std::string& s) {
  // The first pass only scans, so a string that is already well-formed is neither copied nor
  // changed.
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Rune r = DecodeRune(s, i);
    if (!r.valid) break;
    i += r.size;
  }
  if (i == s.size()) return;
  // Keep the good prefix and rebuild from the first bad byte on. The bytes E2 82 at the end of a
  // string, a cut three-byte character, become two replacement characters.
  std::string fixed(s, 0, i);
  while (i < s.size()) {
    const Rune r = DecodeRune(s, i);
    if (r.valid) {
      fixed.append(s, i, r.size);
    } else {
      AppendUTF8(fixed, kReplacement);
    }
    i += r.size;
  }
  s = std::move(fixed);
}

// ParseUint32 reads a JSON number literal that must be a whole number
// within 0..4294967295.
std::optional<std::uint32_t> ParseUint32(std::string_view lit) {
  // Ten digits are enough for 4294967295, and the limit also keeps v far below the range of 64
  // bits. Leading zeros need no care here, since StepNumber ends a number after a first 0.
  if (lit.empty() || lit.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : lit) {
    // Any sign, point or exponent ends up here, so -0, 1.0 and 1e2 are refused even though their
    // values are whole.
    if (!IsDigit(c)) return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can still be too large: 4294967296 passes the length test and is stopped here.
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

Decoder::Decoder(Binding binding)
    : binding_(std::move(binding)), state_(State::kTop), slot_(Slot::kNone) {}

Progress Decoder::Feed(std::string_view piece) {
  std::size_t i = 0;
  while (progress_ == Progress::kNeedMore && i < piece.size()) {
    if (state_ == State::kString) {
      // Copy the run of plain string bytes in one go.
      std::size_t j = i;
      // Bytes of 0x80 and above count as plain and are not checked here, because a piece may end
      // in the middle of a character. EndString repairs the text once it is whole.
      while (j < piece.size()) {
        const unsigned char c = static_cast<unsigned char>(piece[j]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++j;
      }
      if (j > i) {
        // Plain text after an unpaired high half settles that no low half follows, so its
        // replacement must go in before the run.
        FlushHighSurrogate();
        if (collect_) text_.append(piece.data() + i, j - i);
        i = j;
        continue;
      }
    }
    // A number has no closing byte of its own: in 12} the } first ends the number, Step returns
    // false, and the same } is then handled as the closer. EndNumber leaves a state that takes the
    // byte, so the loop moves on.
    if (Step(piece[i])) ++i;
  }
  // The loop stops right after the byte that completed the value, so on kDone the count excludes
  // whatever follows in this piece.
  consumed_ += i;
  return progress_;
}

Progress Decoder::Finish() {
  if (progress_ != Progress::kNeedMore) return progress_;
  // The body ended while an offending character was still being gathered. That syntax error was
  // met first, so it is reported instead of the early end.
  if (state_ == State::kBadChar) {
    FinishBadCharacter();
  } else {
    Fail(seen_ ? "unexpected end of JSON input" : "EOF");
  }
  return progress_;
}

bool Decoder::Step(char c) {
  switch (state_) {
    case State::kTop:
      return StepTop(c);
    case State::kValueOrEnd:
    case State::kValue:
    case State::kKeyOrEnd:
    case State::kKey:
    case State::kColon:
    case State::kAfterValue:
      return StepStructure(c);
    case State::kString:
    case State::kEscape:
    case State::kHex:
      return StepString(c);
    case State::kNeg:
    case State::kZero:
    case State::kInt:
    case State::kDot:
    case State::kFrac:
    case State::kExp:
    case State::kExpSign:
    case State::kExpDigits:
      return StepNumber(c);
    case State::kWord:
      return StepWord(c);
    case State::kBadChar:
      return StepBadCharacter(c);
    case State::kEnd:
      return true;
  }
  return true;
}

bool Decoder::StepTop(char c) {
  if (IsSpace(c)) return true;
  // Set before the byte is judged, so that Finish can tell a blank body from one that stopped
  // inside the value.
  seen_ = true;
  if (c == '{') {
    Push(false, false);
    state_ = State::kKeyOrEnd;
  } else if (c == 'n') {
    // With no slot, StepWord writes nothing at the end of a top-level null and the record stays as
    // it was.
    slot_ = Slot::kNone;
    word_ = "null";
    word_pos_ = 1;
    state_ = State::kWord;
  } else {
    BadCharacter(c, "looking for beginning of value");
  }
  return true;
}

bool Decoder::StepStructure(char c) {
  if (IsSpace(c)) return true;
  // A closer is accepted only where the container may end. In kValue and kKey, the states after a
  // comma, it falls through to the error for a missing value or key.
  const bool closes = state_ == State::kValueOrEnd   ? c == ']'
                      : state_ == State::kKeyOrEnd   ? c == '}'
                      : state_ == State::kAfterValue ? c == (stack_.back().array ? ']' : '}')
                                                     : false;
  if (closes) {
    // Pop first: EndValue looks at the stack to decide whether the container just closed was the
    // outermost value.
    stack_.pop_back();
    EndValue();
    return true;
  }
  switch (state_) {
    case State::kValueOrEnd:
    case State::kValue:
      BeginValue(c);
      break;
    case State::kKeyOrEnd:
    case State::kKey:
      if (c == '"') {
        slot_ = Slot::kKey;
        // Once a fault is deferred, later names are not kept either. EndString then leaves field_
        // at -1, and the values of those members are checked for syntax only.
        collect_ = !deferred_ && stack_.size() == 1;  // only the record's own members are named
        text_.clear();
        high_ = 0;
        state_ = State::kString;
      } else {
        BadCharacter(c, "looking for beginning of object key string");
      }
      break;
    case State::kColon:
      if (c == ':') state_ = State::kValue;
      else Fail("expected colon after object key");
      break;
    default:  // kAfterValue
      if (c == ',') state_ = stack_.back().array ? State::kValue : State::kKey;
      else Fail(stack_.back().array ? "expected comma after array element" : "expected comma after object element");
      break;
  }
  return true;
}

bool Decoder::StepString(char c) {
  if (state_ == State::kString) {
    // Only the bytes that end a run of plain bytes get here.
    if (c == '"') EndString();
    else if (c == '\\') state_ = State::kEscape;
    else BadCharacter(c, "in string literal");
    return true;
  }
  if (state_ == State::kHex) {
    const int v = text::HexValue(c);
    if (v < 0) {
      BadCharacter(c, "in \\u hexadecimal character escape");
      return true;
    }
    // Four digits build one UTF-16 unit, the first digit highest: 00e9 gives 0xE9. The count lives
    // in hex_digits_, so the escape may be split between pieces.
    unit_ = unit_ * 16 + static_cast<char32_t>(v);
    if (++hex_digits_ == 4) {
      AddCodeUnit(unit_);
      state_ = State::kString;
    }
    return true;
  }
  char out = 0;
  switch (c) {
    case '"': out = '"'; break;
    case '\\': out = '\\'; break;
    case '/': out = '/'; break;
    case 'b': out = '\b'; break;
    case 'f': out = '\f'; break;
    case 'n': out = '\n'; break;
    case 'r': out = '\r'; break;
    case 't': out = '\t'; break;
    case 'u':
      // A waiting high half is not flushed here, because this escape may be its low half.
      // AddCodeUnit decides once the unit is complete.
      unit_ = 0;
      hex_digits_ = 0;
      state_ = State::kHex;
      return true;
    default:
      BadCharacter(c, "in string escape code");
      return true;
  }
  // A simple escape cannot complete a pair, so a waiting high half becomes U+FFFD ahead of it.
  FlushHighSurrogate();
  if (collect_) text_.push_back(out);
  state_ = State::kString;
  return true;
}

bool Decoder::StepNumber(char c) {
  State next = state_;
  switch (state_) {
    case State::kNeg:
      next = c == '0' ? State::kZero : c >= '1' && c <= '9' ? State::kInt : State::kEnd;
      break;
    case State::kZero:
    case State::kInt:
    case State::kFrac:
      // The empty branch keeps the state for one more digit. A digit after a lone 0 goes to the
      // last branch instead, so 01 ends as 0 and the 1 is then reported as a missing comma.
      if (IsDigit(c) && state_ != State::kZero) {
      } else if (c == '.' && state_ != State::kFrac) {
        next = State::kDot;
      } else if (c == 'e' || c == 'E') {
        next = State::kExp;
      } else {
        EndNumber();
        return false;
      }
      break;
    case State::kDot:
      next = IsDigit(c) ? State::kFrac : State::kEnd;
      break;
    case State::kExp:
      next = c == '+' || c == '-' ? State::kExpSign : IsDigit(c) ? State::kExpDigits : State::kEnd;
      break;
    case State::kExpSign:
      next = IsDigit(c) ? State::kExpDigits : State::kEnd;
      break;
    default:  // kExpDigits
      if (!IsDigit(c)) {
        EndNumber();
        return false;
      }
      break;
  }
  // kEnd marks a byte that cannot continue the literal.
  if (next == State::kEnd) {
    BadCharacter(c, "in numeric literal");
    return true;
  }
  state_ = next;
  if (collect_) text_.push_back(c);
  return true;
}

bool Decoder::StepWord(char c) {
  // word_pos_ starts at 1, since the first letter chose the word, and stays below the word's
  // length while this state lasts.
  if (c != word_[word_pos_]) {
    std::string context = "in literal ";
    context.append(word_);
    context.append(" (expecting ");
    AppendQuotedCharacter(context, word_.substr(word_pos_, 1));
    context.push_back(')');
    BadCharacter(c, std::move(context));
    return true;
  }
  if (++word_pos_ < word_.size()) return true;
  // A true or false still in a kField slot belongs to an optional bool, because BeginValue passes
  // other targets to Mismatch, which clears the slot.
  if (word_ != "null" && !deferred_ && slot_ == Slot::kField) {
    *std::get<kOptionalBool>(binding_.fields[field_].target) = word_ == "true";
  }
  // Plain text and number targets are deliberately absent below: null leaves their earlier value.
  // A null element counts as 0, so [1,null,2] gives 1, 0, 2.
  if (word_ == "null" && !deferred_) {
    if (slot_ == Slot::kField) {
      const Target& t = binding_.fields[field_].target;
      if (t.index() == kOptionalBool) *std::get<kOptionalBool>(t) = std::nullopt;
      if (t.index() == kOptionalNumber) *std::get<kOptionalNumber>(t) = std::nullopt;
      if (t.index() == kOptionalText) *std::get<kOptionalText>(t) = std::nullopt;
      if (t.index() == kList) std::get<kList>(t)->clear();
      if (t.index() == kOptionalList) *std::get<kOptionalList>(t) = std::nullopt;
    } else if (slot_ == Slot::kElement) {
      ListOf(binding_.fields[field_].target)->push_back(0);
    }
  }
  EndValue();
  return true;
}

bool Decoder::StepBadCharacter(char c) {
  // Not a continuation byte, so the character is broken off. Only the bytes gathered before c are
  // reported.
  if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
    FinishBadCharacter();
    return true;
  }
  bad_.push_back(c);
  if (--bad_need_ == 0) FinishBadCharacter();
  return true;
}

void Decoder::BeginValue(char c) {
  slot_ = Slot::kNone;
  // Depth 1 is the record itself and depth 2 with the list mark is a list being filled. At other
  // places the value has no slot and is only checked.
  if (stack_.size() == 1 && field_ >= 0) {
    slot_ = Slot::kField;
  } else if (stack_.size() == 2 && stack_.back().list) {
    slot_ = Slot::kElement;
  }
  // The kText given to a value without a slot is a filler; typed guards each use of kind.
  const std::size_t kind = slot_ == Slot::kField ? binding_.fields[field_].target.index()
                           : slot_ == Slot::kElement ? kNumber
                                                     : kText;
  const bool typed = slot_ != Slot::kNone;
  collect_ = false;
  switch (c) {
    case '{':
      // A misfit does not stop the reading. The container is still pushed and walked, so that a
      // syntax error inside it can take precedence.
      if (typed) Mismatch("object");
      Push(false, false);
      // Push may have failed on depth and set kEnd, which must not be overwritten.
      if (progress_ == Progress::kNeedMore) state_ = State::kKeyOrEnd;
      return;
    case '[': {
      const bool list = typed && slot_ == Slot::kField && (kind == kList || kind == kOptionalList);
      if (list) {
        const Target& t = binding_.fields[field_].target;
        // Clearing at the [ makes the last of repeated members win: [1,2] followed by [3] leaves
        // only 3.
        if (!deferred_ && kind == kList) std::get<kList>(t)->clear();
        if (!deferred_ && kind == kOptionalList) std::get<kOptionalList>(t)->emplace();
      } else if (typed) {
        Mismatch("array");
      }
      Push(true, list);
      if (progress_ == Progress::kNeedMore) state_ = State::kValueOrEnd;
      return;
    }
    case '"':
      if (typed && (kind == kText || kind == kOptionalText)) {
        collect_ = !deferred_;
      } else if (typed) {
        Mismatch("string");
      }
      text_.clear();
      high_ = 0;
      state_ = State::kString;
      return;
    case 't':
    case 'f':
      if (typed && !(slot_ == Slot::kField && kind == kOptionalBool)) Mismatch("bool");
      word_ = c == 't' ? "true" : "false";
      word_pos_ = 1;
      state_ = State::kWord;
      return;
    case 'n':
      word_ = "null";
      word_pos_ = 1;
      state_ = State::kWord;
      return;
    default:
      break;
  }
  if (c == '-' || IsDigit(c)) {
    if (typed && (kind == kNumber || kind == kOptionalNumber)) {
      collect_ = !deferred_;
    } else if (typed) {
      Mismatch("number");
    }
    text_.clear();
    // The first digit or sign is kept here, because StepNumber sees only the bytes after it.
    if (collect_) text_.push_back(c);
    state_ = c == '-' ? State::kNeg : c == '0' ? State::kZero : State::kInt;
    return;
  }
  BadCharacter(c, "looking for beginning of value");
}

void Decoder::EndValue() {
  if (!stack_.empty()) {
    state_ = State::kAfterValue;
    return;
  }
  // The outermost value has closed without a syntax error, so the remembered fault may now be
  // reported.
  if (deferred_) {
    Fail(std::move(*deferred_));
    return;
  }
  progress_ = Progress::kDone;
  state_ = State::kEnd;
}

void Decoder::EndString() {
  FlushHighSurrogate();
  if (slot_ == Slot::kKey) {
    // Only a name at the record's level changes field_. Names inside nested objects leave it
    // alone, since an enclosing list still refers to it.
    if (stack_.size() == 1) field_ = -1;
    if (collect_) {
      // Repair comes before the lookup, so the name that is compared is also the one shown in the
      // message.
      MakeValidUTF8(text_);
      for (std::size_t k = 0; k < binding_.fields.size(); ++k) {
        if (text::EqualFold(text_, binding_.fields[k].key)) {
          field_ = static_cast<int>(k);
          break;
        }
      }
      if (field_ < 0) {
        std::string message = "json: unknown field ";
        AppendQuotedLiteral(message, text_);
        deferred_ = std::move(message);
      }
    }
    collect_ = false;
    state_ = State::kColon;
    return;
  }
  if (collect_) {
    MakeValidUTF8(text_);
    const Target& t = binding_.fields[field_].target;
    // collect_ is set for a value only when its target is text or optional text, so two cases
    // suffice.
    if (t.index() == kText) *std::get<kText>(t) = std::move(text_);
    else *std::get<kOptionalText>(t) = std::move(text_);
    text_.clear();
  }
  collect_ = false;
  EndValue();
}

void Decoder::EndNumber() {
  if (collect_) {
    collect_ = false;
    const std::optional<std::uint32_t> v = ParseUint32(text_);
    if (!v) {
      // The literal goes into the message only here, where the target takes numbers but not this
      // one. A number meant for a text field is reported without its digits.
      Mismatch("number " + text_);
    } else if (slot_ == Slot::kElement) {
      ListOf(binding_.fields[field_].target)->push_back(*v);
    } else {
      const Target& t = binding_.fields[field_].target;
      if (t.index() == kNumber) *std::get<kNumber>(t) = *v;
      else *std::get<kOptionalNumber>(t) = *v;
    }
  }
  EndValue();
}

void Decoder::AddCodeUnit(char32_t unit) {
  if (high_ != 0) {
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      if (collect_) AppendUTF8(text_, 0x10000 + ((high_ - 0xD800) << 10) + (unit - 0xDC00));
      high_ = 0;
      return;
    }
    // The unit is no low half, so the waiting one stays unpaired. If the new unit is itself a high
    // half, it starts waiting in turn.
    FlushHighSurrogate();
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    high_ = unit;
  } else if (collect_) {
    AppendUTF8(text_, unit);  // a lone low half becomes U+FFFD
  }
}

void Decoder::FlushHighSurrogate() {
  if (high_ == 0) return;
  high_ = 0;
  if (collect_) AppendUTF8(text_, kReplacement);
}

void Decoder::Push(bool array, bool list) {
  // The record's own object takes the first level, which leaves room for kMaxDepth - 1 containers
  // nested inside it.
  if (stack_.size() >= kMaxDepth) {
    Fail("exceeded max depth");
    return;
  }
  stack_.push_back(Frame{array, list});
}

void Decoder::Mismatch(std::string_view kind) {
  // Read slot_ before it is reset: an element is named by the type uint32, not by that of its
  // list.
  const std::size_t type = slot_ == Slot::kElement ? kNumber : binding_.fields[field_].target.index();
  // Dropping the slot keeps the rest of the misfit value from being stored, for example when
  // StepWord reaches the end of a true.
  slot_ = Slot::kNone;
  if (deferred_) return;
  std::string message = "json: cannot unmarshal ";
  message.append(kind);
  message.append(" into field ");
  message.append(binding_.record);
  message.push_back('.');
  message.append(binding_.fields[field_].key);
  message.append(" of type ");
  message.append(kTypeNames[type]);
  deferred_ = std::move(message);
}

void Decoder::BadCharacter(char c, std::string context) {
  const unsigned char b = static_cast<unsigned char>(c);
  bad_.assign(1, c);
  bad_context_ = std::move(context);
  // The lead byte tells how many continuation bytes to wait for: C3 waits for one, E2 for two, F0
  // for three. ASCII and bytes that cannot start a character wait for none and are reported at
  // once.
  bad_need_ = b >= 0xC2 && b <= 0xDF ? 1 : b >= 0xE0 && b <= 0xEF ? 2 : b >= 0xF0 && b <= 0xF4 ? 3 : 0;
  if (bad_need_ == 0) {
    FinishBadCharacter();
  } else {
    state_ = State::kBadChar;
  }
}

void Decoder::FinishBadCharacter() {
  // A whole character is shown as itself, but a broken one by its first byte alone: E2 82 is
  // reported as '\xe2'.
  const Rune r = DecodeRune(bad_, 0);
  std::string message = "invalid character ";
  AppendQuotedCharacter(message, r.valid && r.size == bad_.size() ? std::string_view(bad_)
                                                                   : std::string_view(bad_).substr(0, 1));
  message.push_back(' ');
  message.append(bad_context_);
  Fail(std::move(message));
}

void Decoder::Fail(std::string message) {
  // Setting progress_ ends the loop in Feed, and later calls to Feed and Finish return this result
  // unchanged.
  progress_ = Progress::kError;
  error_ = std::move(message);
  state_ = State::kEnd;
}

}  // namespace internal::json
