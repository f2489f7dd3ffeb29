// The field rule of the Object lines of .int files, apart from the natives
// that use it so that its fuzz target builds it alone.
#include "engine/natives/content_natives.h"

namespace vc {

std::string intObjectField(std::string_view value, std::string_view field) {
    if (field.empty()) return {};
    for (size_t at = value.find(field); at != std::string_view::npos; at = value.find(field, at + field.size())) {
        // Only a whole field name counts: Class inside MetaClass does not.
        if (at != 0 && value[at - 1] != '(' && value[at - 1] != ',') continue;
        const size_t equals = at + field.size();
        if (equals >= value.size() || value[equals] != '=') continue;
        const size_t start = equals + 1;
        if (start >= value.size()) return {};
        if (value[start] == '"') {
            const size_t close = value.find('"', start + 1);
            return std::string(value.substr(start + 1, close == std::string_view::npos ? close : close - start - 1));
        }
        const size_t end = value.find_first_of(",)", start);
        return std::string(value.substr(start, end == std::string_view::npos ? end : end - start));
    }
    return {};
}

} // namespace vc
