#pragma once

#include "engine/core/bytecode_verifier.h"
#include "engine/core/class.h"
#include "engine/core/frame.h"
#include "engine/core/function.h"
#include "engine/core/object.h"
#include "engine/core/object_services.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/vm/natives_registration.h"
#include "engine/vm/pure_expression.h"
#include "engine/vm/registry.h"
#include "fuzz/registered_types.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace fuzz {

// Ends a run that raised a critical error.
struct Critical {};

// Types the fuzzed code names by registry index, from 1 on in the order made:
//   1 package, 2 class A { 3 byte B; 4 int I; 5 bool Z; 6 float F; 7 string S;
//   8 A O; 9 name N; 10 int Arr[2]; } and then the operators (below), each a
// native function of A with its parameters and return value. Z is replicated
// with its condition at the start of A's code, which holds the fuzzed bytes:
// the class's link verifies such code before any condition runs, and so does
// this target.
struct World : fuzz::RegisteredTypes {
    vc::UObject package;
    vc::UClass a;
    vc::UObject self;
    World() {
        using PT = vc::PropertyType;
        vc::vm::registry();
        vc::vm::setCriticalHandler([](const std::string&) { throw Critical{}; });
        vc::vm::registerScalarNatives();
        registerPackageAndClass(package, a);
        vc::UField** tail = &a.children;
        prop(&a, tail, PT::ByteProperty, "B");
        prop(&a, tail, PT::IntProperty, "I");
        vc::UProperty* z = prop(&a, tail, PT::BoolProperty, "Z", 1, vc::PropertyFlags::Replicated);
        z->replicationOffset = 0;
        prop(&a, tail, PT::FloatProperty, "F");
        prop(&a, tail, PT::StrProperty, "S");
        prop(&a, tail, PT::ObjectProperty, "O")->propertyClass = &a;
        prop(&a, tail, PT::NameProperty, "N");
        prop(&a, tail, PT::IntProperty, "Arr", 2);
        // Every operator the reading accepts, declared as the engine's core
        // package declares it (so that the verification checks their
        // operands, as it does in the engine), and one it refuses.
        const struct {
            const char* name;
            int number;
            int operands;
            PT operand;
        } operators[] = {
            {"Not", 129, 1, PT::BoolProperty},           {"And", 130, 2, PT::BoolProperty},
            {"Xor", 131, 2, PT::BoolProperty},           {"Or", 132, 2, PT::BoolProperty},
            {"BoolEqual", 242, 2, PT::BoolProperty},     {"BoolNotEqual", 243, 2, PT::BoolProperty},
            {"IntLess", 150, 2, PT::IntProperty},        {"IntGreater", 151, 2, PT::IntProperty},
            {"IntLessEqual", 152, 2, PT::IntProperty},   {"IntGreaterEqual", 153, 2, PT::IntProperty},
            {"IntEqual", 154, 2, PT::IntProperty},       {"IntNotEqual", 155, 2, PT::IntProperty},
            {"FloatLess", 176, 2, PT::FloatProperty},    {"FloatGreater", 177, 2, PT::FloatProperty},
            {"FloatLessEqual", 178, 2, PT::FloatProperty}, {"FloatGreaterEqual", 179, 2, PT::FloatProperty},
            {"FloatEqual", 180, 2, PT::FloatProperty},   {"FloatNotEqual", 181, 2, PT::FloatProperty},
            {"NameEqual", 254, 2, PT::NameProperty},     {"NameNotEqual", 255, 2, PT::NameProperty},
            {"ObjectEqual", 114, 2, PT::ObjectProperty}, {"ObjectNotEqual", 119, 2, PT::ObjectProperty},
            {"IntAdd", 146, 2, PT::IntProperty}};
        for (const auto& op : operators)
            nativeOperator(&a, tail, op.name, op.number, op.operands, op.operand,
                           op.number == 146 ? PT::IntProperty : PT::BoolProperty);
        a.UStruct::link();
        for (vc::UField* field = a.children; field; field = field->next)
            if (auto* function = dynamic_cast<vc::UFunction*>(field)) function->UStruct::link();
        declareNatives();
        makeInstance(self, a);
    }
};

// The value's bytes and how the evaluation ended.
struct Outcome {
    std::string ending;
    uint8_t result[64] = {};
};

inline Outcome evaluate(World& world) {
    Outcome outcome;
    vc::Frame frame{&world.self, &world.a, world.a.script.data()};
    try {
        frame.step(&world.self, outcome.result);
    } catch (const std::runtime_error& e) {
        outcome.ending = e.what();
    } catch (const Critical&) {
        outcome.ending = "critical";
    }
    return outcome;
}

// Fills every variable of self from the bytes, the object reference with
// self or none.
inline void fill(World& world, const uint8_t* bytes, size_t count) {
    vc::UClass& a = world.a;
    for (vc::UProperty* p : a.properties) {
        uint8_t* value = world.self.values + p->offset;
        uint8_t seed[8] = {};
        std::memcpy(seed, bytes, std::min<size_t>(count, sizeof seed));
        switch (p->propertyType) {
        case vc::PropertyType::StrProperty:
            *reinterpret_cast<std::string*>(value) = std::string(seed[0] % 3, 'x');
            break;
        case vc::PropertyType::ObjectProperty: {
            vc::UObject* object = seed[0] & 1 ? &world.self : nullptr;
            std::memcpy(value, &object, sizeof object);
            break;
        }
        default:
            std::memcpy(value, seed, size_t(std::min<int64_t>(p->arrayDim * p->elementSize(), sizeof seed)));
            break;
        }
        if (count > 0) {
            ++bytes;
            --count;
        }
    }
}

// Runs the code as the condition of A's replicated Z when the class's
// verification passes it and the reading accepts it: first on an object
// filled from `before`, then with every variable the expression does not list
// filled from `after`. Aborts when the two runs end otherwise.
inline void checkPureExpression(const uint8_t* code, size_t size, const uint8_t before[8], const uint8_t after[8]) {
    static World* world = new World;
    vc::UClass& a = world->a;
    a.script.assign(code, code + size);
    a.operandMemo = {};
    try {
        vc::verifyClassCode(a);
    } catch (const std::runtime_error&) {
        return;
    }
    std::optional<vc::vm::PureExpression> expression = vc::vm::readPureExpression(&a, 0, &a);
    if (!expression) return;
    if (!expression->stillHolds(&a, 0)) {
        std::fprintf(stderr, "an expression just read does not hold\n");
        std::abort();
    }
    fill(*world, before, 8);
    std::vector<uint8_t> inputs;
    expression->gather(&world->self, inputs);
    const Outcome first = evaluate(*world);
    // Every variable the expression does not list takes other bytes.
    fill(*world, after, 8);
    size_t at = 0;
    for (const vc::vm::PureExpression::Input& input : expression->inputs) {
        std::memcpy(world->self.values + input.offset, inputs.data() + at, input.length);
        at += input.length;
    }
    if (!expression->matches(&world->self, inputs)) {
        std::fprintf(stderr, "the listed variables did not keep their bytes\n");
        std::abort();
    }
    const Outcome second = evaluate(*world);
    if (first.ending != second.ending || std::memcmp(first.result, second.result, sizeof first.result) != 0) {
        std::fprintf(stderr, "the value changed with variables the expression does not list: \"%s\" then \"%s\"\n",
                     first.ending.c_str(), second.ending.c_str());
        std::abort();
    }
}

} // namespace fuzz
