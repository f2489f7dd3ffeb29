// "brushbuild NAME KEY=VALUE...": rebuilds the builder brush with a script
// builder class of the Editor package or, failing that, a built-in builder,
// inside one undo step.

#include "editor/brush/brush_build_panels.h"
#include "editor/geometry/native_builders.h"
#include "editor/geometry/script_builders.h"
#include "editor/services/editor_history.h"
#include "engine/core/class.h"
#include "engine/core/linker.h"
#include "engine/core/name.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/resources/resource_classes.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <utility>
#include <vector>

namespace vc::editor {
namespace {

// The number at the start of the text by strtod's rules, 0 without one; a
// number that is not finite counts as 0 too, so no builder is handed an
// infinite or undefined size.
double leadingNumber(const std::string& text) {
    const double value = std::strtod(text.c_str(), nullptr);
    return std::isfinite(value) ? value : 0;
}

} // namespace

bool BrushBuildPanels::buildBrushCommand(const std::string& rest) {
    std::istringstream in(rest);
    std::string name;
    in >> name;
    UObject* brush = nullptr;
    UModel* model = builderBrushModel(brush);
    if (!model) return false;

    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::string word; in >> word;)
        if (const size_t equals = word.find('='); equals != std::string::npos)
            pairs.emplace_back(word.substr(0, equals), word.substr(equals + 1));

    // Both kinds end alike: the step kept or dropped, the outline made afresh.
    auto finish = [&](bool built, const std::string& builderName, const std::string& message) {
        if (built)
            undoHistory().commit();
        else
            undoHistory().cancel();
        forgetBrushOutline(brush);
        statusText = built ? "built " + builderName : message;
        return built;
    };
    const std::vector<UObject*> touched{brush, model, model->polys};

    for (UClass* cls : listBrushBuilderClasses()) {
        const std::string className = cls->name.toString();
        if (!equalsIgnoreCase(className, name)) continue;
        UObject* instance = builderInstance(cls);
        if (!instance) break;
        for (const auto& [key, value] : pairs) {
            // A key that was never a name names no property: it is not added
            // to the name table for the look-up.
            const Name keyName = findName(key);
            if (keyName.isNone()) continue;
            if (UProperty* property = cls->findProperty(keyName))
                property->importText(instance->values + property->offset, value);
        }
        setBuilderBrush(brush);
        undoHistory().begin(level, touched, "Build " + className);
        const bool built = runBrushBuilder(instance);
        return finish(built, className, lastBuilderMessage());
    }

    std::vector<NativeBuilder> table = builderParams();
    for (NativeBuilder& builder : table) {
        if (!equalsIgnoreCase(builder.name, name)) continue;
        for (const auto& [key, value] : pairs)
            for (BuilderParam& param : builder.params)
                if (equalsIgnoreCase(param.name, key)) param.value = leadingNumber(value);
        undoHistory().begin(level, touched, "Build " + builder.name);
        std::string error;
        const bool built = runNativeBuilder(builder, brush, &error);
        return finish(built, builder.name, error);
    }

    statusText = "no brush builder " + name;
    return false;
}

} // namespace vc::editor
