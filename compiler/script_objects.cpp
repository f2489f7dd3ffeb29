/*
 * Keeps two running lists drawn from the object registry, one of structs and one of other fields
 * and text buffers, so that a walk over script objects need not pass over everything else. Each
 * getter first reads the registry entries added since the last call, and an erase listener takes
 * erased objects out in between. Both getters share one set of lists and one position, so a call
 * to either advances both.
 */
#include "compiler/script_objects.h"

#include "engine/core/erasure.h"
#include "engine/core/registry.h"
#include "engine/core/struct.h"
#include "engine/core/text_buffer.h"

#include <algorithm>
#include <unordered_set>

namespace vc::compiler {

namespace {

struct ScriptObjects {
    // The registry list seen and how far: a new registry starts over.
    const std::vector<UObject*>* of = nullptr;
    size_t seen = 0;
    std::vector<UStruct*> structs;
    std::vector<UObject*> members;

    ScriptObjects() {
        objects::addEraseListener([this](const std::unordered_set<UObject*>& erased) {
            std::erase_if(structs, [&](UStruct* object) { return erased.contains(object); });
            std::erase_if(members, [&](UObject* object) { return erased.contains(object); });
        });
    }

    void catchUp() {
        const std::vector<UObject*>& all = objects::allObjects();
        // A different or shortened registry list makes the saved position meaningless, so both
        // lists are built anew.
        if (of != &all || seen > all.size()) {
            of = &all;
            seen = 0;
            structs.clear();
            members.clear();
        }
        for (; seen < all.size(); ++seen) {
            UObject* object = all[seen];
            if (!object) continue;
            // Structs are tested first since they are fields too.
            if (auto* structure = dynamic_cast<UStruct*>(object))
                structs.push_back(structure);
            else if (dynamic_cast<UField*>(object) || dynamic_cast<UTextBuffer*>(object))
                members.push_back(object);
        }
    }
};

ScriptObjects& scriptObjects() {
    // Never destroyed, like the registry whose erasures it hears.
    static ScriptObjects* lists = new ScriptObjects;
    lists->catchUp();
    return *lists;
}

} // namespace

const std::vector<UStruct*>& registeredStructs() {
    return scriptObjects().structs;
}

const std::vector<UObject*>& registeredMembers() {
    return scriptObjects().members;
}

} // namespace vc::compiler
