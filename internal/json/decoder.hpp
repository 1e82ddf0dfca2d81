// An incremental reader of one JSON request body into a flat record.
//
// The body is pushed whole or in pieces, with the same outcome; the decoder
// keeps only its position in the grammar, the stack of open containers and
// the text of the value being filled, never the body itself. It stops at the
// end of the first JSON value and leaves whatever follows unread.
//
// The value must be an object (or null, which leaves the record at its zero
// values). Its member names are matched to the record's keys without regard
// to ASCII letter case; the last of repeated members wins; a null member
// value leaves a text or number as it is and makes an optional text, number
// or list absent and a list empty. The whole value is checked for syntax before any other
// fault is reported: an unknown member or a value that does not fit its field
// is remembered (the first one in the text) and reported once the value has
// ended well.
// Names and texts here are part of the published behaviour: see README.md, "Names and messages kept as published".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "internal/error/error.hpp"

namespace internal::json {

// Target is the member of the record that a JSON key fills; its type sets the
// JSON values it accepts: a string; a whole number 0..4294967295; the same or
// absent; an array of such numbers; a string or absent; an array of numbers
// or absent; true or false, or absent.
using Target = std::variant<std::string*, std::uint32_t*, std::optional<std::uint32_t>*,
                            std::vector<std::uint32_t>*, std::optional<std::string>*,
                            std::optional<std::vector<std::uint32_t>>*, std::optional<bool>*>;

struct Field {
  std::string_view key;  // the JSON key, as written in messages
  Target target;
};

// Binding names a record (for messages) and lists its fields. The targets
// must stay valid while a Decoder uses the binding.
struct Binding {
  std::string_view record;
  std::vector<Field> fields;
};

enum class Progress {
  kNeedMore,  // the value has not ended yet: feed more, or Finish at the end
  kDone,      // the value has ended and the record is filled
  kError,     // the body was rejected; see error()
};

// Nesting deeper than this fails with "exceeded max depth".
inline constexpr std::size_t kMaxDepth = 10000;

class Decoder {
 public:
  explicit Decoder(Binding binding);

  // Feed reads the next piece of the body. Once the result is kDone or kError
  // it stays so, and further pieces are ignored.
  Progress Feed(std::string_view piece);

  // Finish tells the decoder that the body has ended; never kNeedMore. An
  // empty or blank body fails with "EOF", one that ends inside the value with
  // "unexpected end of JSON input".
  Progress Finish();

  // error is the message of a rejected body ("" otherwise).
  const std::string& error() const { return error_; }

  // consumed is the number of body bytes read so far; after kDone, the
  // length of the body up to the end of the first value.
  std::uint64_t consumed() const { return consumed_; }

 private:
  enum class State : std::uint8_t;
  enum class Slot : std::uint8_t;
  struct Frame {
    bool array;
    bool list;  // the array fills a list field
  };

  // Step handles byte c; false when c must be handled again in the new state.
  // It hands c to the function of its state's group, which answers the same.
  bool Step(char c);
  bool StepTop(char c);        // kTop
  bool StepStructure(char c);  // between the tokens of a container
  bool StepString(char c);     // kString, kEscape, kHex
  bool StepNumber(char c);     // kNeg to kExpDigits
  bool StepWord(char c);       // kWord
  bool StepBadCharacter(char c);  // kBadChar
  void BeginValue(char c);
  void EndValue();
  void EndString();
  void EndNumber();
  void AddCodeUnit(char32_t unit);
  void FlushHighSurrogate();
  void Push(bool array, bool list);
  void Mismatch(std::string_view kind);
  void BadCharacter(char c, std::string context);
  void FinishBadCharacter();
  void Fail(std::string message);

  Binding binding_;
  State state_;
  Progress progress_ = Progress::kNeedMore;
  std::string error_;
  std::optional<std::string> deferred_;  // first unknown member or misfit value
  std::uint64_t consumed_ = 0;
  bool seen_ = false;  // a byte other than white space has been read

  std::vector<Frame> stack_;
  int field_ = -1;      // the field of the current member, -1 for none
  Slot slot_;           // what the value being read fills
  bool collect_ = false;  // the current string or number is kept in text_
  std::string text_;
  char32_t unit_ = 0;   // \u escape being read
  int hex_digits_ = 0;
  char32_t high_ = 0;   // a high surrogate waiting for its low half, or 0
  std::string_view word_;  // the literal true, false or null being read
  std::size_t word_pos_ = 0;

  // The character that caused a syntax error, gathered until it is whole.
  std::string bad_;
  std::size_t bad_need_ = 0;
  std::string bad_context_;
};

// DecodeBody reads a whole request body into a fresh DTO through the
// Bind(DTO&) of the DTO's package, up to the end of its first value (the
// rest is left unread). The error is the decoder's message: an empty or
// blank body reads "EOF".
template <class DTO>
error::Result<DTO> DecodeBody(std::string_view body) {
  error::Result<DTO> dto(std::in_place);  // filled in place, returned without a copy
  Decoder decoder(Bind(*dto));
  Progress p = decoder.Feed(body);
  if (p == Progress::kNeedMore) p = decoder.Finish();
  if (p == Progress::kError) dto = error::Fail(decoder.error());
  return dto;
}

}  // namespace internal::json
