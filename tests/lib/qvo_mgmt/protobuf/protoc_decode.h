// Runs `protoc --decode` over bytes, as an independent reader of the wire
// encoding: the tests check their golden vectors both with the generated C++
// classes and with the schema compiler's own text rendering.
#pragma once

#include <string>

namespace qvo::test {

// The text form of `bytes` decoded as `message` (a full name such as
// "qvo.ObjectUpdatePb") from `schema_file` (a path under the schema root).
// On failure the result starts with "protoc failed".
std::string protoc_decode(const std::string& schema_file, const std::string& message,
                          const std::string& bytes);

// Bytes from a hex text; blanks are ignored.
std::string from_hex(const std::string& hex);
std::string to_hex(const std::string& bytes);

}  // namespace qvo::test
