#include "engine/core/class.h"
#include "engine/core/linker.h"
#include "engine/core/registry.h"

#include <stdexcept>
#include <unordered_set>

namespace vc {

namespace {

// Classes whose link is running; meeting one again means the class is its
// own ancestor, which only a damaged package can make.
std::unordered_set<const UClass*>& classesBeingLinked() {
    static std::unordered_set<const UClass*> linking;
    return linking;
}

} // namespace

void UClass::link() {
    if (defaultObject) return;
    auto& linking = classesBeingLinked();
    if (!linking.insert(this).second) throw std::runtime_error("circular superclass chain in " + pathName());
    struct Done {
        std::unordered_set<const UClass*>& linking;
        const UClass* cls;
        ~Done() { linking.erase(cls); }
    } done{linking, this};

    auto* superClass = dynamic_cast<UClass*>(superField);
    if (superClass) {
        objects::ensureLoaded(superClass);
        superClass->link();
    }
    if (!linked) UStruct::link();

    // The default object: inherited properties start with the superclass's defaults.
    defaultObject = objects::newObjectOfClass(this);
    UObject& defaults = *defaultObject;
    defaults.name = Name::intern("Default__" + name.toString());
    defaults.objectFlags = 0x4;
    defaults.objectClass = this;
    defaults.outer = outer;
    defaults.values = allocateValueBlock(size);
    initializeValues(defaults.values);
    if (superClass && superClass->defaultObject && superClass->defaultObject->values)
        superClass->copyValues(defaults.values, superClass->defaultObject->values);
    objects::registerObject(&defaults);
    defaults.syncIntrinsicProperties();
}

} // namespace vc
