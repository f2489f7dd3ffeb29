// Compiled Gorvane code runs on the Core operators, and an actor's events
// reach a native the host registers, with their arguments in order.

#include "tests/kit/kit_fixture.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/function.h"
#include "engine/core/math_types.h"
#include "engine/core/property.h"
#include "engine/vm/native_args.h"
#include "engine/vm/registry.h"
#include "engine/vm/script_call.h"
#include "engine/vm/startup.h"

#include <string>
#include <vector>

namespace vc::test {
namespace {

// Runs compiled script functions from C++ and checks what comes back. The first test calls
// functions on a class's default object through callOn and reads each result from the call's
// return address. The second registers nativeRecord as the body of a script native, sends events
// to an actor, and reads what the native stored in the shared recorded list. The native has to be
// registered before the events are sent, and the list cleared before they are counted.
UObject* defaultsOf(const char* path) {
    UClass* cls = objects::findClass(path);
    return cls && cls->defaultObject ? cls->defaultObject.get() : nullptr;
}

// A null object, or a class without the function, passes a null function on to forFunction. The
// caller can ask valid() before it adds arguments.
ScriptCall callOn(UObject* object, const char* function) {
    UClass* cls = object ? object->objectClass : nullptr;
    return ScriptCall::forFunction(object, cls ? cls->findFunction(Name(function)) : nullptr);
}

TEST(KitScripts, GorvaneFunctionsComputeWithTheCoreOperators) {
    startEngine(kitDir().string());
    UObject* math = defaultsOf("Gorvane.GorvaneMath");
    ASSERT_NE(math, nullptr);

    // (5 + 8) * 3 - 5 / 2 = 37; 8 & 3 is 0, so 38; shifted left, 76.
    ScriptCall arithmetic = callOn(math, "Arithmetic");
    // Ends the test if the function was not found, before arguments are added or a result is read.
    ASSERT_TRUE(arithmetic.valid());
    arithmetic.addInt(5).addInt(8).invoke();
    // The return address is untyped, so the cast has to match the script function's return type:
    // int32_t here, float for Mix and Reach, std::string for Describe.
    EXPECT_EQ(*reinterpret_cast<int32_t*>(arithmetic.returnAddress()), 76);

    // Lerp(0.5, 2, 4) + 4 ** 2 = 3 + 16.
    ScriptCall mix = callOn(math, "Mix");
    mix.addFloat(0.5f).addFloat(2.0f).addFloat(4.0f).invoke();
    EXPECT_FLOAT_EQ(*reinterpret_cast<float*>(mix.returnAddress()), 19.0f);

    ScriptCall describe = callOn(math, "Describe");
    describe.addString("Ann").addInt(3).invoke();
    EXPECT_EQ(*reinterpret_cast<std::string*>(describe.returnAddress()), "Ann has 3!");
    // A second call of the same function, with arguments that lead to the other form of the text:
    // the name in upper case and no number.
    ScriptCall shortly = callOn(math, "Describe");
    shortly.addString("bo").addInt(1).invoke();
    EXPECT_EQ(*reinterpret_cast<std::string*>(shortly.returnAddress()), "BO:no");

    // The delta (3, 4, 0) doubled: length 10, plus its X of 6.
    ScriptCall reach = callOn(math, "Reach");
    // The points differ by (4-1, 6-2, 3-3) = (3, 4, 0). Doubled that is (6, 8, 0), of length 10,
    // and 10 + 6 gives 16.
    reach.addVector({1, 2, 3}).addVector({4, 6, 3}).invoke();
    EXPECT_FLOAT_EQ(*reinterpret_cast<float*>(reach.returnAddress()), 16.0f);

    // 0 + 1 + ... + 9 without the 3.
    ScriptCall count = callOn(math, "CountUp");
    // The numbers 0 to 9 add up to 45, and leaving out the 3 gives 42. Counting the 10 as well
    // would give 52.
    count.addInt(10).invoke();
    EXPECT_EQ(*reinterpret_cast<int32_t*>(count.returnAddress()), 42);
}

struct Recorded {
    std::string event;
    UObject* other = nullptr;
    float value = 0;
    Vector where{};
};
// Global because the native is a plain function that has no access to a test's local variables.
std::vector<Recorded> recorded;

// Each read takes the next argument from the frame, so the order must follow the registered
// signature: name, Actor, float, Vector. Arguments the script leaves out become null, 0 and the
// zero vector. endParms() comes after the last read.
void nativeRecord(UObject*, Frame& frame, void*) {
    Recorded r;
    r.event = vm::readNameArg(frame).toString();
    r.other = vm::readOptionalArg<UObject*>(frame, nullptr);
    r.value = vm::readOptionalArg<float>(frame, 0.0f);
    r.where = vm::readOptionalArg<Vector>(frame, Vector{});
    frame.endParms();
    recorded.push_back(r);
}

TEST(KitScripts, EventsOfATestActorReachItsRecordingNative) {
    startEngine(kitDir().string());
    vm::registerNamedNative("Gorvane.GorvaneRecorder", "Record", "void(name, Actor, float, Vector)",
                            nativeRecord);
    UClass* cls = objects::findClass("Gorvane.GorvaneRecorder");
    ASSERT_NE(cls, nullptr);
    UObject* package = objects::findOrCreatePackage(Name("KitTest"));
    UObject* recorder = objects::constructObject(cls, package, Name("Recorder0"), 0);
    UObject* other = objects::constructObject(cls, package, Name("Recorder1"), 0);
    ASSERT_TRUE(recorder && other);

    // Drops entries from an earlier run in the same process, which would upset the count of four
    // and the indexes below.
    recorded.clear();
    ScriptCall::forEvent(recorder, Name("Touch")).addObject(other).invoke();
    // HitWall takes the vector before the actor, while the native reads the actor first. The
    // checks on entry 1 show that each value still reaches its own field.
    ScriptCall::forEvent(recorder, Name("HitWall")).addVector({0, 0, 1}).addObject(other).invoke();
    ScriptCall::forEvent(recorder, Name("Tick")).addFloat(0.25f).invoke();
    ScriptCall::forEvent(recorder, Name("Timer")).invoke();

    // Must be an ASSERT: the lines below index up to recorded[3] and would read past the end of a
    // shorter list.
    ASSERT_EQ(recorded.size(), 4u);
    EXPECT_EQ(recorded[0].event, "Touch");
    EXPECT_EQ(recorded[0].other, other);
    EXPECT_EQ(recorded[1].event, "HitWall");
    EXPECT_EQ(recorded[1].other, other);
    EXPECT_EQ(recorded[1].where.Z, 1.0f);
    EXPECT_EQ(recorded[2].event, "Tick");
    EXPECT_EQ(recorded[2].value, 0.25f);
    EXPECT_EQ(recorded[3].event, "Timer");
    EXPECT_EQ(recorded[3].other, nullptr);
    // The event body's own work ran as well.
    ScriptCall::forEvent(recorder, Name("Touch")).addObject(other).invoke();
    UProperty* touches = cls->findProperty(Name("TouchCount"));
    ASSERT_NE(touches, nullptr);
    // Reads the script variable straight from the object's storage at the property's offset. Touch
    // was sent twice, once before the other events and once just above, hence 2.
    EXPECT_EQ(*reinterpret_cast<int32_t*>(recorder->values + touches->offset), 2);
}

} // namespace
} // namespace vc::test
