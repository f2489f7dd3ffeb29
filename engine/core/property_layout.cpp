#include "engine/core/chain_walk.h"
#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/object_references.h"
#include "engine/core/object_services.h"
#include "engine/core/property.h"

#include <algorithm>
#include <array>
#include <stdexcept>

namespace vc {

namespace {

constexpr uint8_t kLocalVariableToken = 0x00;
// The largest value block a struct or class may lay out. Real classes take a
// few KB and the largest script arrays some tens of KB; damaged counts must
// not turn into blocks that exhaust memory once per object.
constexpr int64_t kMaxValueBlockSize = int64_t(1) << 20;
constexpr uint8_t kEndOfParametersToken = 0x16;
// Element types nest through `inner`; deeper than this the chain must loop,
// which only damaged data makes and every recursive size, copy and destroy
// would follow forever.
constexpr int kMaxInnerDepth = 64;

const UStruct* superStructOf(const UStruct* s) {
    return s->superStruct();
}

// Loads what a property's size depends on before it is taken: each inner
// property down the element-type chain and the structs met on the way, laid
// out while they are held inline. A dynamic array keeps its elements
// elsewhere, so a struct behind one may even be the struct being laid out.
void prepareElementTypes(UProperty& property, const UStruct& owner) {
    bool inline_ = true;
    int depth = 0;
    for (UProperty* p = &property; p; p = p->inner) {
        if (++depth > kMaxInnerDepth)
            throw std::runtime_error("circular element type in " + owner.pathName());
        loadIfNeeded(p);
        if (inline_ && p->propertyType == PropertyType::StructProperty && p->structType) {
            loadIfNeeded(p->structType);
            p->structType->ensureLinked();
        }
        if (p->propertyType != PropertyType::FixedArrayProperty) inline_ = false;
    }
}

// The fixed arrays from a property down its element types, outermost first,
// and the element they end in (null when one has none). Walked without
// recursion: a damaged chain that loops has no end.
struct FixedChain {
    std::array<int32_t, kMaxInnerDepth> counts;
    int length = 0;
    const UProperty* element = nullptr;
    // False when the chain is deeper than any real type, that is, it loops.
    bool walk(const UProperty& fixed) {
        const UProperty* p = &fixed;
        for (; p && p->propertyType == PropertyType::FixedArrayProperty; p = p->inner) {
            if (length == kMaxInnerDepth) return false;
            counts[size_t(length++)] = std::max<int32_t>(p->fixedCount, 0);
        }
        element = p;
        return true;
    }
};

} // namespace

int64_t UProperty::elementSize() const {
    switch (propertyType) {
    case PropertyType::ByteProperty:
        return 1;
    case PropertyType::IntProperty:
    case PropertyType::BoolProperty:
    case PropertyType::FloatProperty:
    case PropertyType::NameProperty:
    case PropertyType::PointerProperty:
        return 4;
    case PropertyType::ObjectProperty:
    case PropertyType::ClassProperty:
    case PropertyType::MapProperty:
        return 8;
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
        return 32;
    case PropertyType::ArrayProperty:
        return 24;
    case PropertyType::StructProperty:
        return structType ? structType->size : 0;
    case PropertyType::FixedArrayProperty: {
        FixedChain chain;
        if (!chain.walk(*this) || !chain.element) return 0;
        // Saturates past the largest block, so nested counts cannot overflow.
        int64_t size = chain.element->elementSize();
        for (int i = chain.length - 1; i >= 0; --i)
            size = std::min(size, kMaxValueBlockSize + 1) * chain.counts[size_t(i)];
        return size;
    }
    }
    return 0;
}

int64_t UProperty::elementValueCount() const {
    switch (propertyType) {
    case PropertyType::StructProperty:
        return structType ? std::max<int64_t>(structType->valueCount, 1) : 1;
    case PropertyType::FixedArrayProperty: {
        FixedChain chain;
        if (!chain.walk(*this)) return 1;
        // Saturates like elementSize.
        // A fixed array without element type counts one value, not its count.
        int64_t count = chain.element ? chain.element->elementValueCount() : 1;
        for (int i = chain.element ? chain.length - 1 : chain.length - 2; i >= 0; --i)
            count = std::max<int64_t>(std::min(count, kMaxValueBlockSize + 1) * chain.counts[size_t(i)], 1);
        return count;
    }
    default:
        return 1;
    }
}

int64_t UProperty::alignment() const {
    switch (propertyType) {
    case PropertyType::ByteProperty:
        return 1;
    case PropertyType::IntProperty:
    case PropertyType::BoolProperty:
    case PropertyType::FloatProperty:
    case PropertyType::NameProperty:
    case PropertyType::PointerProperty:
        return 4;
    case PropertyType::ObjectProperty:
    case PropertyType::ClassProperty:
    case PropertyType::MapProperty:
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
    case PropertyType::ArrayProperty:
        return 8;
    case PropertyType::StructProperty:
        return structType ? structType->alignment : 1;
    case PropertyType::FixedArrayProperty: {
        FixedChain chain;
        return chain.walk(*this) && chain.element ? chain.element->alignment() : 1;
    }
    }
    return 1;
}

std::pair<int64_t, int64_t> UProperty::sizes() const {
    int64_t element = elementSize();
    return {element * arrayDim, element};
}

bool UProperty::needsDestruction() const {
    switch (propertyType) {
    case PropertyType::StrProperty:
    case PropertyType::StringProperty:
    case PropertyType::ArrayProperty:
        return true;
    case PropertyType::StructProperty:
        return structType && !structType->nonTrivialProperties.empty();
    case PropertyType::FixedArrayProperty: {
        FixedChain chain;
        return chain.walk(*this) && chain.element && chain.element->needsDestruction();
    }
    default:
        return false;
    }
}

UStruct* UStruct::superStruct() const {
    return dynamic_cast<UStruct*>(superField);
}

void throwCircularFieldChain(const UStruct& owner) {
    throw std::runtime_error("circular field chain in " + owner.pathName());
}

void UStruct::link() {
    if (!linkError.empty()) throw std::runtime_error(linkError);
    // Laying a struct out needs the layouts of the structs it holds; meeting
    // this one again on the way means it holds itself.
    if (linking) throw std::runtime_error("circular struct in " + pathName());
    linking = true;
    try {
        computeLayout();
    } catch (const std::exception& error) {
        // Damaged data leaves an unlinked struct behind, never a half-built one.
        linking = false;
        linked = false;
        objects::noteLayoutChanged();
        layoutStamp = objects::layoutGeneration();
        propertyCache = {};
        properties.clear();
        nonTrivialProperties.clear();
        size = 0;
        alignment = 1;
        valueCount = 0;
        linkError = error.what();
        throw;
    }
    linking = false;
    linked = true;
}

void UStruct::computeLayout() {
    // Reference slots kept by erasure follow the old layout.
    objects::noteLayoutChanged();
    layoutStamp = objects::layoutGeneration();
    propertyCache = {};
    properties.clear();
    size = 0;
    alignment = 1;
    valueCount = 0;

    // Script structs and classes extend their super struct's layout; functions
    // and plain states lay out their own properties from 0.
    UStruct* super = superStruct();
    bool isFunctionOrState = dynamic_cast<UFunction*>(this) || dynamic_cast<UState*>(this);
    if (super && (!isFunctionOrState || dynamic_cast<UClass*>(this))) {
        loadIfNeeded(super);
        super->ensureLinked();
        properties = super->properties;
        size = super->size;
        alignment = super->alignment;
        valueCount = super->valueCount;
    }

    forEachDeclaredField(*this, [this](UField* field) {
        loadIfNeeded(field);
        auto* property = dynamic_cast<UProperty*>(field);
        if (!property) return;
        prepareElementTypes(*property, *this);
        int64_t align = property->alignment();
        property->offset = (size + align - 1) / align * align;
        size =
            property->offset + property->arrayDim * std::min(property->elementSize(), kMaxValueBlockSize + 1);
        // Damaged counts must not turn into huge value blocks.
        if (size > kMaxValueBlockSize) throw std::runtime_error("value block too large in " + pathName());
        // Elements of no size (an empty struct, a struct type that failed to
        // load) take no bytes, yet every copy visits each of them: a damaged
        // count would make each object's copy of the defaults take minutes.
        valueCount +=
            int64_t(property->arrayDim) * std::min(property->elementValueCount(), kMaxValueBlockSize + 1);
        if (valueCount > kMaxValueBlockSize) throw std::runtime_error("too many values in " + pathName());
        alignment = std::max(alignment, align);
        properties.push_back(property);
    });
    size = (size + alignment - 1) / alignment * alignment;

    nonTrivialProperties.clear();
    for (UProperty* property : properties)
        if (property->needsDestruction()) nonTrivialProperties.push_back(property);

    if (auto* function = dynamic_cast<UFunction*>(this)) function->buildParameterInfo();
}

UProperty* UStruct::findProperty(Name name) {
    if (properties.empty()) return nullptr;
    if (propertyCache.length != properties.size() || propertyCache.storage != properties.data()) {
        propertyCache.map.clear();
        propertyCache.map.reserve(properties.size());
        for (UProperty* property : properties)
            propertyCache.map[property->name] = property;
        propertyCache.length = properties.size();
        propertyCache.storage = properties.data();
    }
    auto it = propertyCache.map.find(name);
    return it == propertyCache.map.end() ? nullptr : it->second;
}

int64_t UStruct::propertyOffset(const char* name) {
    UProperty* property = findProperty(Name(name));
    return property ? property->offset : -1;
}

std::vector<UProperty*> UStruct::allProperties() const {
    std::vector<UProperty*> result;
    walkChain(this, superStructOf, [&result](const UStruct* s) {
        forEachDeclaredField(*s, [&result](UField* field) {
            if (auto* property = dynamic_cast<UProperty*>(field)) result.push_back(property);
        });
        return false;
    });
    return result;
}

bool UStruct::isChildOf(const UStruct* other) const {
    if (!other) return false;
    return walkChain(this, superStructOf, [other](const UStruct* s) { return s == other; });
}

void UFunction::buildParameterInfo() {
    parameters.clear();
    returnProperty = nullptr;
    for (UProperty* property : properties) {
        if (property->propertyFlags & PropertyFlags::ReturnParm)
            returnProperty = property;
        else if (property->propertyFlags & PropertyFlags::Parm)
            parameters.push_back(property);
    }

    parameterCode.clear();
    parameterCode.reserve(parameters.size() * 5 + 1);
    for (UProperty* parameter : parameters) {
        parameterCode.push_back(kLocalVariableToken);
        for (int shift = 0; shift < 32; shift += 8)
            parameterCode.push_back(uint8_t(parameter->index >> shift));
    }
    parameterCode.push_back(kEndOfParametersToken);

    if (functionFlags & FunctionFlags::Native) {
        if (auto& resolve = objectServices().resolveNative) native = resolve(this);
    }
}

} // namespace vc
