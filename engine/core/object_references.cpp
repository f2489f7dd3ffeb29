#include "engine/core/object_references.h"

namespace vc::objects {

void forEachReference(const std::vector<UProperty*>& properties, uint8_t* block,
                      const ReferenceVisitor& visit) {
    if (!visit) throw std::bad_function_call();
    visitReferences(properties, block, visit);
}

void forEachReferenceInProperty(const UProperty* property, uint8_t* value, const ReferenceVisitor& visit) {
    if (!visit) throw std::bad_function_call();
    visitReferencesInProperty(*property, value, visit);
}

} // namespace vc::objects
