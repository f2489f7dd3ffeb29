#include "editor/services/t3d_export.h"

#include "editor/geometry/poly_list_text.h"
#include "engine/core/class.h"
#include "engine/core/linker.h"
#include "engine/core/property.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

namespace vc {

namespace {

constexpr uint32_t kNative = 0x1000;
constexpr uint32_t kTransient = 0x2000;
constexpr uint32_t kExport = 0x8;

void load(UObject* object) {
    objects::ensureLoaded(object);
    objects::flushLoadQueue();
}

// The brush block of a model that has a polygon list, each line of the list's
// text indented by seven spaces and keeping its own line end.
void appendBrushBlock(std::string& out, UModel* model) {
    load(model);
    if (!model->polys) return;
    load(model->polys);
    if (!model->polys) return;
    out += "    Begin Brush Name=";
    out += model->name.toString();
    out += "\r\n";
    const std::string text = exportPolyList(*model->polys);
    size_t at = 0;
    while (at < text.size()) {
        const void* lf = std::memchr(text.data() + at, '\n', text.size() - at);
        const size_t end = lf ? size_t(static_cast<const char*>(lf) - text.data()) + 1 : text.size();
        out.append(7, ' ');
        out.append(text, at, end - at);
        at = end;
    }
    out += "    End Brush\r\n";
}

} // namespace

namespace t3d {

bool carriesProperty(const UProperty& property) {
    if ((property.propertyFlags & (kNative | kTransient)) && property.category.isNone()) return false;
    static const Name name("Name"), cls("Class");
    if (property.name == name || property.name == cls) return false;
    const auto type = uint8_t(property.propertyType);
    if (type >= 10 && type <= 13) return false;
    return property.arrayDim > 0;
}

} // namespace t3d

namespace {

// The properties an actor block of the class may carry, in the order written:
// of two of one name only the first (the more derived one).
std::vector<const UProperty*> writtenProperties(const UClass& cls) {
    std::vector<const UProperty*> written;
    std::unordered_set<Name> seen;
    for (const UProperty* property : cls.allProperties())
        if (seen.insert(property->name).second && t3d::carriesProperty(*property)) written.push_back(property);
    return written;
}

void appendActor(std::string& out, UObject* actor, const std::vector<const UProperty*>& properties) {
    UClass* cls = actor->objectClass;
    out += "Begin Actor Class=";
    out += cls ? cls->name.toString() : std::string("None");
    out += " Name=";
    out += actor->name.toString();
    out += "\r\n";
    if (cls && actor->values) {
        const uint8_t* defaults = cls->defaultObject ? cls->defaultObject->values : nullptr;
        for (const UProperty* property : properties) {
            const int64_t step = property->elementSize();
            const bool indexed = property->arrayDim > 1;
            for (int32_t k = 0; k < property->arrayDim; ++k) {
                const int64_t at = property->offset + k * step;
                const uint8_t* value = actor->values + at;
                if (defaults && property->identical(value, defaults + at)) continue;
                if (property->propertyType == PropertyType::ObjectProperty && (property->propertyFlags & kExport)) {
                    UObject* object;
                    std::memcpy(&object, value, sizeof object);
                    if (auto* model = dynamic_cast<UModel*>(object)) appendBrushBlock(out, model);
                }
                const bool quoted = property->propertyType == PropertyType::StrProperty ||
                                    property->propertyType == PropertyType::StringProperty;
                out += "    ";
                out += property->name.toString();
                if (indexed) {
                    out += '(';
                    out += std::to_string(k);
                    out += ')';
                }
                out += '=';
                if (quoted) out += '"';
                // A line break inside a value would end the line early and let
                // the rest read as other lines, even as another actor.
                const size_t from = out.size();
                out += property->exportText(value);
                std::replace_if(out.begin() + ptrdiff_t(from), out.end(), [](char c) { return c == '\r' || c == '\n'; },
                                ' ');
                if (quoted) out += '"';
                out += "\r\n";
            }
        }
    }
    out += "End Actor\r\n";
}

} // namespace

std::string exportT3dMap(const std::vector<UObject*>& actors) {
    std::string out = "Begin Map\r\n";
    // Actors of one class share the list of what they may write.
    std::unordered_map<const UClass*, std::vector<const UProperty*>> perClass;
    for (UObject* actor : actors) {
        auto [entry, added] = perClass.try_emplace(actor->objectClass);
        if (added && actor->objectClass) entry->second = writtenProperties(*actor->objectClass);
        appendActor(out, actor, entry->second);
    }
    out += "End Map\r\n";
    return out;
}

void exportT3dActor(std::string& out, UObject* actor) {
    appendActor(out, actor, actor->objectClass ? writtenProperties(*actor->objectClass) : std::vector<const UProperty*>());
}

} // namespace vc
