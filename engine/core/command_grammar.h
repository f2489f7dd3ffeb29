#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Reading asset command lines: a handler consumes its verb and sub-verb word
// by word, then asks for each KEY= parameter it knows. The line is a view that
// need not be NUL-terminated; nothing reads past its end.
namespace vc::compiler {

// Skips leading blanks (space, tab; the view keeps that advance even on a
// miss), then consumes the word when it stands there in any case and is not
// followed by an ASCII letter or digit, together with the blanks behind it.
bool parseCommand(std::string_view& view, std::string_view word);

// The first place where the key (with its '=') occurs in the view, in any
// case and with no word boundary before it; `value` then runs from behind the
// key to the end of the view.
bool findParam(std::string_view view, std::string_view key, std::string_view& value);

// The text behind the key: a double-quoted text (to the closing quote, or to
// the end without one), else everything up to a space, CR, LF, tab or comma.
// The output is untouched when the key is absent.
bool parseString(std::string_view view, std::string_view key, std::string& value);

// Decimal as strtol reads it (blanks, sign, digits; none gives 0; saturating
// in 64 bits), keeping the low 32 bits. True whenever the key was found.
bool parseInt(std::string_view view, std::string_view key, int32_t& value);

// The low 8 bits of what parseInt reads, stored whenever the key was found.
// A 0 counts only when the text behind the key starts with a digit.
bool parseByte(std::string_view view, std::string_view key, uint8_t& value);

// As strtod reads it (C locale), narrowed to float; true whenever the key was found.
bool parseFloat(std::string_view view, std::string_view key, float& value);

// The number at the start of the text as strtod reads it (C locale); 0 when none starts there.
double parseLeadingDouble(std::string_view text);

// True for the values On, True and 1 in any case (quoted or not), false for
// anything else; the output is untouched when the key is absent.
bool parseBool(std::string_view view, std::string_view key, bool& value);

} // namespace vc::compiler
