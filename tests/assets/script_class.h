#pragma once

// A class of a package with its script text, as the script compiler leaves
// it, made without compiling anything. Header-only: the fuzz targets share it
// with the tests.

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/registry.h"
#include "engine/core/text_buffer.h"

#include <memory>
#include <string>

namespace vc::test {

inline UClass* addScriptClass(UObject* outer, const std::string& name, const std::string& text) {
    auto cls = std::make_unique<UClass>();
    cls->name = Name::intern(name);
    cls->outer = outer;
    cls->objectClass = objects::classClass();
    cls->loaded = true;
    UClass* made = cls.release();
    objects::registerObject(made);
    auto buffer = std::make_unique<UTextBuffer>();
    buffer->name = Name("ScriptText");
    buffer->outer = made;
    buffer->objectClass = objects::findOrCreateIntrinsicClass(Name("TextBuffer"));
    buffer->loaded = true;
    buffer->text = text;
    made->scriptText = buffer.release();
    objects::registerObject(made->scriptText);
    return made;
}

} // namespace vc::test
