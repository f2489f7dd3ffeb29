/*
 * Makes script types and objects for tests, either as plain C++ objects the builder owns or, in
 * registered mode, as objects handed to the engine's registry. Creation runs through make, which
 * sets name and outer, then adopt, which gives the index, stores the object and in registered mode
 * calls enter. Declared members hang on their owner's children chain in call order. Types must be
 * linked before value memory is laid out, because the block size and offsets come from the layout.
 */
#include "tests/support/type_builder.h"

#include "engine/core/class_lookup.h"
#include "engine/core/registry.h"

#include <stdexcept>

namespace vc::test {

namespace {

// Walks to the end of the chain, so fields keep declaration order: A, B plus C gives A, B, C. The
// field must not be in the chain yet, or the chain would loop.
void appendChild(UStruct* owner, UField* field) {
    if (!owner->children) {
        owner->children = field;
        return;
    }
    UField* tail = owner->children;
    while (tail->next)
        tail = tail->next;
    tail->next = field;
}

} // namespace

const char* typeClassName(const UObject& object) {
    // Indexed by the numeric value of propertyType, so the order here must follow that enum; a new
    // property type needs its entry at the same index.
    static const char* const propertyClasses[] = {
        "ByteProperty",  "IntProperty",  "BoolProperty",       "FloatProperty",   "ObjectProperty",
        "ClassProperty", "NameProperty", "StrProperty",        "StringProperty",  "StructProperty",
        "ArrayProperty", "MapProperty",  "FixedArrayProperty", "PointerProperty",
    };
    // The derived types are tested before UStruct, since a class, state or function is also a
    // UStruct and would otherwise be named "Struct".
    if (dynamic_cast<const UClass*>(&object)) return "Class";
    if (dynamic_cast<const UState*>(&object)) return "State";
    if (dynamic_cast<const UFunction*>(&object)) return "Function";
    if (dynamic_cast<const UStruct*>(&object)) return "Struct";
    if (auto* property = dynamic_cast<const UProperty*>(&object))
        return propertyClasses[size_t(property->propertyType)];
    if (dynamic_cast<const UEnum*>(&object)) return "Enum";
    if (dynamic_cast<const UConst*>(&object)) return "Const";
    if (dynamic_cast<const UTextBuffer*>(&object)) return "TextBuffer";
    return nullptr;
}

// The package goes through make like any other object, so it takes index 1 and the first type gets
// 2.
TypeBuilder::TypeBuilder(std::string_view packageName) {
    package_ = make<UObject>(packageName, nullptr);
}

TypeBuilder::TypeBuilder(Registered, std::string_view packageName) : registered_(true) {
    package_ = objects::findOrCreatePackage(Name::intern(packageName));
}

// Runs from adopt, after name, outer and index are set. A plain UObject has no type class and
// throws here, so instance takes another path in registered mode.
void TypeBuilder::enter(UObject* object) {
    const char* typeClass = typeClassName(*object);
    if (!typeClass) throw std::logic_error("no type class for " + object->name.toString());
    object->objectClass = objects::findOrCreateIntrinsicClass(Name(typeClass));
    objects::registerObject(object);
}

TypeBuilder::~TypeBuilder() {
    if (registered_) {
        // The registry keeps what it holds.
        for (auto& object : objects_)
            static_cast<void>(object.release());
        return;
    }
    // Destroys matching objects from newest to oldest. Slots are emptied but not erased, so the
    // iteration stays valid and later passes meet null entries.
    auto destroyWhere = [this](auto&& pick) {
        for (auto it = objects_.rbegin(); it != objects_.rend(); ++it)
            if (*it && pick(it->get())) it->reset();
    };
    destroyWhere([](UObject* o) { return !dynamic_cast<UField*>(o); });
    // Default objects belong to their classes, not to objects_. All of them go before the first
    // struct does, since their values may also be laid out by a superclass.
    for (auto& o : objects_)
        if (auto* c = dynamic_cast<UClass*>(o.get())) c->defaultObject.reset();
    destroyWhere([](UObject* o) { return dynamic_cast<UStruct*>(o) != nullptr; });
    objects_.clear();
}

// Name and outer are filled in before adopt, because adopt may register the object at once. Extra
// arguments go to the constructor of T.
template <typename T, typename... Args>
T* TypeBuilder::make(std::string_view name, UObject* outer, Args&&... args) {
    auto object = std::make_unique<T>(std::forward<Args>(args)...);
    object->name = Name::intern(name);
    object->outer = outer;
    return adopt(std::move(object));
}

StructBuilder<UStruct> TypeBuilder::structure(std::string_view name, UStruct* super) {
    auto* s = make<UStruct>(name, package_);
    s->superField = super;
    return {*this, s};
}

StructBuilder<UClass> TypeBuilder::cls(std::string_view name, UClass* super) {
    auto* c = make<UClass>(name, package_);
    c->superField = super;
    return {*this, c};
}

// Without an owner the function sits under the package and in no children chain.
StructBuilder<UFunction> TypeBuilder::function(std::string_view name, UStruct* owner,
                                               uint32_t functionFlags) {
    auto* f = make<UFunction>(name, owner ? static_cast<UObject*>(owner) : package_);
    f->functionFlags = functionFlags;
    if (owner) appendChild(owner, f);
    return {*this, f};
}

// The owner becomes the outer and holds the state in its chain, while the parent is only the state
// it inherits from.
StructBuilder<UState> TypeBuilder::state(std::string_view name, UStruct* owner, UState* parent) {
    auto* s = make<UState>(name, owner ? static_cast<UObject*>(owner) : package_);
    s->superField = parent;
    if (owner) appendChild(owner, s);
    return {*this, s};
}

UProperty* TypeBuilder::property(PropertyType type, std::string_view name, const PropertySpec& spec) {
    auto* p = make<UProperty>(name, package_, type);
    spec.applyTo(*p);
    return p;
}

// Overwrites every listed member, so one left out of the spec is set to its default, such as an
// arrayDim of 1.
void PropertySpec::applyTo(UProperty& p) const {
    p.arrayDim = arrayDim;
    p.propertyFlags = flags;
    p.structType = structType;
    p.propertyClass = propertyClass;
    p.metaClass = metaClass;
    p.enumType = enumType;
    p.inner = inner;
    p.valueProperty = valueProperty;
    p.fixedCount = fixedCount;
}

UProperty* TypeBuilder::declare(UStruct* owner, PropertyType type, std::string_view name,
                                const PropertySpec& spec) {
    UProperty* p = property(type, name, spec);
    p->outer = owner;
    appendChild(owner, p);
    return p;
}

UEnum* TypeBuilder::enumeration(std::string_view name, std::initializer_list<std::string_view> names) {
    auto* e = make<UEnum>(name, package_);
    for (std::string_view n : names)
        e->names.push_back(Name::intern(n));
    return e;
}

UConst* TypeBuilder::constant(std::string_view name, std::string_view value) {
    auto* c = make<UConst>(name, package_);
    c->value = value;
    return c;
}

UTextBuffer* TypeBuilder::textBuffer(std::string_view name, std::string_view text, UObject* outer) {
    auto* buffer = make<UTextBuffer>(name, outer ? outer : package_);
    buffer->text = text;
    return buffer;
}

// The class keeps the object, and superclass defaults are taken only if they exist already, so
// call this for the base class first.
UObject* TypeBuilder::defaultObject(UClass* cls) {
    if (registered_) {
        cls->link();
        return cls->defaultObject.get();
    }
    cls->ensureLinked();
    auto object = std::make_unique<UObject>();
    object->name = Name::intern("Default__" + cls->name.toString());
    object->objectClass = cls;
    object->outer = cls->outer;
    object->objectFlags = 0x4;
    object->index = nextIndex_++;
    object->values = allocateValueBlock(cls->size);
    // Initialising comes before copying, so that the copy writes over constructed values. The
    // superclass then copies only its own part, and members new in this class keep their initial
    // values.
    cls->initializeValues(object->values);
    if (UStruct* super = cls->superStruct())
        if (auto* superClass = dynamic_cast<UClass*>(super); superClass && superClass->defaultObject)
            superClass->copyValues(object->values, superClass->defaultObject->values);
    cls->defaultObject = std::move(object);
    return cls->defaultObject.get();
}

UObject* TypeBuilder::instance(UClass* cls, std::string_view name, UObject* outer) {
    if (registered_) return objects::constructObject(cls, outer ? outer : package_, Name::intern(name), 0);
    cls->ensureLinked();
    auto* object = make<UObject>(name, outer ? outer : package_);
    object->objectClass = cls;
    object->values = allocateValueBlock(cls->size);
    cls->initializeValues(object->values);
    // Defaults are copied once, so later changes to the default object don't reach this instance.
    if (cls->defaultObject) cls->copyValues(object->values, cls->defaultObject->values);
    return object;
}

// The layout must be linked already, since its size fixes the allocation, and it must outlive the
// block, which keeps a reference to it.
ValueBlock::ValueBlock(const UStruct& layout) : layout_(layout), data_(allocateValueBlock(layout.size)) {
    layout_.initializeValues(data_);
}

ValueBlock::~ValueBlock() {
    layout_.destroyValues(data_);
    freeValueBlock(data_);
}

// Names match without regard to case. With offset 8 and elements of 4 bytes, element 2 lies at 8 +
// 2 * 4 = 16. An unknown name or an element outside arrayDim throws.
uint8_t* ValueBlock::address(std::string_view property, int32_t element) const {
    // From the end, so a member declared in a derived struct hides an inherited one.
    for (auto it = layout_.properties.rbegin(); it != layout_.properties.rend(); ++it)
        if (UProperty* p = *it;
            equalsIgnoreCase(p->name.toString(), property) && element >= 0 && element < p->arrayDim)
            return data_ + p->offset + element * p->elementSize();
    throw std::logic_error("no property " + std::string(property) + " in " + layout_.name.toString());
}

} // namespace vc::test
