// Backslash-quoted literals for error texts: the name of a field or the text
// of a path parameter shown between quotation marks, with every character a
// reader could not see written as an escape.
#pragma once

#include <string>
#include <string_view>

namespace internal::json {

// IsPrint reports whether a code point is a letter, mark, number,
// punctuation or symbol, or the ASCII space.
bool IsPrint(char32_t cp);

// AppendQuotedLiteral appends s between double quotation marks. The
// quotation mark and the backslash get a backslash; printable characters stay
// as they are; \a \b \f \n \r \t \v have their short escapes; other
// characters below U+0020 and U+007F become \xhh; other non-printable code
// points \uhhhh or \Uhhhhhhhh; each byte that is not valid UTF-8 \xhh.
// Hex digits are lower case.
void AppendQuotedLiteral(std::string& out, std::string_view s);

// AppendQuotedCharacter appends one character between single quotation
// marks with the escapes of AppendQuotedLiteral, except that ' is written
// '\'' and " is written '"'. ch holds one UTF-8 encoded character or a single
// byte that is not valid UTF-8 (written \xhh).
void AppendQuotedCharacter(std::string& out, std::string_view ch);

}  // namespace internal::json
