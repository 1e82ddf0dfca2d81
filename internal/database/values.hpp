// How values cross the wire: arguments encoded for the parameter types the
// server reports, column values (text format) converted into typed targets,
// and the texts of server and client failures.
#pragma once

#include <libpq-fe.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "internal/database/client.hpp"

namespace internal::database {

// Type OIDs of the built-in types this layer treats specially.
namespace oid {
inline constexpr Oid kBool = 16, kBytea = 17, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23,
                     kText = 25, kOid = 26, kJson = 114, kUnknown = 705, kBpchar = 1042,
                     kVarchar = 1043, kTimestamp = 1114, kTimestamptz = 1184, kNumeric = 1700,
                     kInt2Array = 1005, kInt4Array = 1007, kInt8Array = 1016, kOidArray = 1028;
}

// TypeName is the short name of a type OID ("int4"), or "OID n".
std::string TypeName(Oid type);

// EncodedArgs holds the parameter arrays of one statement in the layout the
// client library takes. Text arguments for text-like parameters are sent in
// binary form straight from the caller's memory, so the arguments must stay
// alive while the statement is sent.
struct EncodedArgs {
  std::vector<const char*> values;
  std::vector<int> lengths;
  std::vector<int> formats;  // 0 text, 1 binary
  int count() const { return static_cast<int>(values.size()); }

  std::vector<std::array<char, 8>> ints;  // storage of integer values
  std::vector<std::string> texts;         // storage of NUL-terminated texts
};

// EncodeArgs encodes args for parameters of the given types. A count
// mismatch or a value that does not fit its parameter's type fails, e.g.
// "failed to encode args[0]: unable to encode 4294967296 into int4: value out
// of range". A list is sent in the text form of an array ("{1,2,3}"); an
// item that does not fit fails the same way, naming the item type and the
// item's index ("args[1][4]"); a list for a parameter that is not an
// integer array fails with "unable to encode a list of integers into <type>".
Result<void> EncodeArgs(const Args& args, const std::vector<Oid>& types, EncodedArgs* out);

// ScanValue converts one column value in text format (data of len bytes, or
// NULL) of the given column type into the target. The failure text is the
// reason alone, e.g. "cannot scan NULL into string".
Result<void> ScanValue(const char* data, int len, bool null, Oid type, const Target& target);

// ScanRow fills the targets from row `row` of a result, one per column;
// failures read "can't scan into dest[i]: <reason>".
Result<void> ScanRow(const PGresult* res, int row, std::initializer_list<Target> targets);

// ScanRow as above with the column types of the result given, one per
// column (as PQftype reports them), for readers of many rows.
Result<void> ScanRow(const PGresult* res, int row, std::initializer_list<Target> targets, const Oid* types);

// ParseTimestamp reads the ISO form the server writes for timestamps (with
// the offset when with_zone): "2025-03-01 10:15:30.123456+01", "+05:30",
// "+00:53:28", a trailing " BC". Fails for infinity and anything else.
Result<clock::Time> ParseTimestamp(std::string_view text, bool with_zone);

// ServerError renders a failed result as "<severity>: <message> (SQLSTATE
// <code>)", or the library's message when the result carries no fields.
std::string ServerError(const PGresult* res);

// OneLine turns a library message into one line: trailing white space
// dropped, each line break with the indentation after it made one blank.
std::string OneLine(std::string_view message);

}  // namespace internal::database
