#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

// The words of a console or key-binding line: the console command language
// and the input bindings both read their lines with these.
namespace vc {

// Without blanks, tabs, CRs and LFs at both ends.
std::string trimSpaces(std::string_view text);
// The trimmed text cut at its first blank or tab: (first word, trimmed rest).
std::pair<std::string, std::string> splitFirstWord(std::string_view text);

// Range-checked readers in the manner of the C scan formats: leading
// whitespace skipped, then the number. A number out of range (an integer
// beyond 32 bits, a float that is not finite) counts as not read. On success
// `pos` moves past the number.
bool scanInt(std::string_view text, size_t& pos, int32_t& value);
bool scanFloat(std::string_view text, size_t& pos, float& value);

} // namespace vc
