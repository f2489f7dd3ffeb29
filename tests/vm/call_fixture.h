#pragma once

#include "engine/core/class.h"
#include "engine/core/function.h"
#include "engine/core/state.h"
#include "tests/vm/vm_fixture.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace vc::test {

// Native numbers of the test natives below.
constexpr int kCountNative = 211;   // count(): counts its calls, returns 1
constexpr int kAfterNative = 212;   // after(): counts its calls
constexpr int kLatentNative = 213;  // sleep(): starts latent action kLatentAction
constexpr int kGotoNative = 214;    // goto(name State): gotoState(State, None) on self
constexpr int kCaptureNative = 215; // capture(): copies the running function's locals
constexpr int kLatentAction = 7;

// What the test natives and hooks saw.
struct Seen {
    int counted = 0;
    int after = 0;
    int gotos = 0;
    // One line per hooked call: "<owner>.<function> <object> in <state>".
    std::vector<std::string> hooked;
    // The locals of the last capture() and the function they belong to.
    std::vector<uint8_t> captured;
    const UFunction* capturedFunction = nullptr;
    // Run by the recording hook after it logged its call.
    std::function<void(UObject* object, UFunction* function)> onHook;
    // Ticks the fake latent action takes before its poll ends it.
    int latentTicks = 1;
};
extern Seen seen;

// The hook that records a call in `seen.hooked` and runs `seen.onHook`.
void recordingHook(UObject* object, Frame& frame, void* result);
// The world's poll of the fake latent action: ends it after `seen.latentTicks` polls.
void pollLatent(UObject* object);

// An Actor class with two instances A and B, the test natives registered and
// every probe let through by the states made with `state`.
class CallTest : public VmTest {
protected:
    void SetUp() override;
    void TearDown() override;

public:
    // Gives the function its code, makes its properties reachable and enters
    // it in its owner's function map (the class's, or the state's for a
    // function declared in a state).
    UFunction* define(UFunction* function, const Code& body);
    // A function of the class (or state) that runs the recording hook.
    UFunction* hooked(std::string_view name, UStruct* owner = nullptr, uint32_t flags = 0);
    // A state of the class, entered in its state map, letting every probe through.
    UState* state(std::string_view name, UState* parent = nullptr);
    // Installs state code, then a label table of (label, code offset) pairs after it.
    void stateCode(UState* state, Code& code, std::initializer_list<std::pair<const char*, size_t>> labels);
    // A parameter value of the last capture().
    template <typename T> T captured(const char* parameter) const {
        T value{};
        if (!seen.capturedFunction) return value;
        for (const UProperty* p : seen.capturedFunction->properties)
            if (p->name == Name(parameter))
                value = *reinterpret_cast<const T*>(seen.captured.data() + p->offset);
        return value;
    }
    template <typename T> T& member(UObject* object, const char* name, int32_t element = 0) {
        return *reinterpret_cast<T*>(object->propertyValue(Name(name), element));
    }

    UClass* actor = nullptr;
    UObject* a = nullptr;
    UObject* b = nullptr;
};

} // namespace vc::test
