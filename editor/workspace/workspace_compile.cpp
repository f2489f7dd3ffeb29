#include "editor/workspace/script_workspace.h"

#include "compiler/default_properties.h"
#include "compiler/script_objects.h"
#include "engine/core/class_lookup.h"
#include "engine/core/erasure.h"
#include "engine/core/object_references.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/core/text_buffer.h"

#include <algorithm>
#include <exception>
#include <string_view>
#include <unordered_set>

namespace vc::editor {

namespace {

constexpr std::string_view DefaultsWord = "defaultproperties";
// Nested array and struct types go no deeper in compiled scripts.
constexpr int MaxLayoutDepth = 32;

bool live(const UObject* object) {
    return object && !object->pendingKill;
}

// Whether some line, after blanks and tabs, begins with the defaults word.
bool hasDefaultsLine(std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        size_t first = line.find_first_not_of(" \t");
        if (first != std::string_view::npos && line.size() - first >= DefaultsWord.size() &&
            equalsNoCase(line.substr(first, DefaultsWord.size()), DefaultsWord))
            return true;
        start = end + 1;
    }
    return false;
}

// The line feeds in front of the first byte that is not a blank, CR or LF:
// the lines the trimmed compile text no longer has.
int32_t leadingLineFeeds(std::string_view text) {
    size_t first = text.find_first_not_of(" \r\n");
    std::string_view lead = text.substr(0, first);
    return int32_t(std::min<size_t>(std::count(lead.begin(), lead.end(), '\n'), INT32_MAX));
}

bool sameElementLayout(const UProperty* old, const UProperty* now, int depth);

// Two structs of one size may still order their members otherwise, and a
// struct's copy reads its source by the new order: a text would then be read
// where a number lies. So a struct that was laid out again must match member
// by member.
bool sameStructLayout(const UStruct* old, const UStruct* now, int depth) {
    if (old == now) return true;
    if (old->size != now->size || old->properties.size() != now->properties.size()) return false;
    for (size_t i = 0; i < now->properties.size(); ++i) {
        const UProperty* a = old->properties[i];
        const UProperty* b = now->properties[i];
        if (a->offset != b->offset || a->arrayDim != b->arrayDim || !sameElementLayout(a, b, depth + 1))
            return false;
    }
    return true;
}

bool sameElementLayout(const UProperty* old, const UProperty* now, int depth) {
    if (!old || !now || depth > MaxLayoutDepth) return false;
    if (old->propertyType != now->propertyType || old->elementSize() != now->elementSize()) return false;
    switch (now->propertyType) {
    case PropertyType::StructProperty:
        return old->structType && now->structType && sameStructLayout(old->structType, now->structType, depth);
    case PropertyType::ArrayProperty:
    case PropertyType::FixedArrayProperty:
        return sameElementLayout(old->inner, now->inner, depth + 1);
    default:
        return true;
    }
}

// Whether the new layout of a class matches the one it had. A struct member
// must match inside too: the blocks are kept as they are.
bool sameLayout(const UClass& cls, const ScriptWorkspace::ClassSnapshot& old) {
    if (cls.size != old.size || cls.properties.size() != old.properties.size()) return false;
    for (size_t i = 0; i < cls.properties.size(); ++i) {
        const UProperty* a = old.properties[i];
        const UProperty* b = cls.properties[i];
        if (a->name != b->name || a->offset != b->offset || a->arrayDim != b->arrayDim ||
            !sameElementLayout(a, b, 0))
            return false;
    }
    return true;
}

// Destroys the values of a block laid out by the kept property list.
void destroyOldValues(const ScriptWorkspace::ClassSnapshot& old, uint8_t* block) {
    for (const UProperty* property : old.nonTrivialProperties)
        property->destroyValues(block + property->offset);
}

// Gives one live instance a block in the class's new layout: the new
// defaults, then every property that kept its name and element layout.
void carryValues(UClass& cls, const ScriptWorkspace::ClassSnapshot& old,
                 const std::unordered_map<Name, const UProperty*>& oldByName, UObject& object) {
    uint8_t* block = allocateValueBlock(cls.size);
    cls.initializeValues(block);
    if (cls.defaultObject && cls.defaultObject->values) cls.copyValues(block, cls.defaultObject->values);
    uint8_t* previous = object.values;
    for (const UProperty* property : cls.properties) {
        auto found = oldByName.find(property->name);
        if (found == oldByName.end() || !ScriptWorkspace::sameNativeLayout(found->second, property)) continue;
        const UProperty* before = found->second;
        const int64_t elementSize = property->elementSize();
        const int32_t count = std::min(before->arrayDim, property->arrayDim);
        for (int32_t i = 0; i < count; ++i)
            property->copyValue(block + property->offset + i * elementSize,
                                previous + before->offset + i * elementSize);
    }
    destroyOldValues(old, previous);
    freeValueBlock(previous);
    object.values = block;
    object.syncIntrinsicProperties();
}

// Pending-kill objects keep blocks in the old layout, which the class no
// longer describes: their values go now, while the old list still can.
void dropOldBlocks(UClass& cls, const ScriptWorkspace::ClassSnapshot& old) {
    for (UObject* object : objects::allObjects()) {
        if (!object || object->objectClass != &cls || !object->pendingKill || !object->values) continue;
        if (!object->sharedValues) {
            destroyOldValues(old, object->values);
            freeValueBlock(object->values);
        }
        object->values = nullptr;
        object->sharedValues = false;
    }
    auto& shared = objects::registry().killedDefaults;
    if (auto found = shared.find(&cls); found != shared.end()) {
        destroyOldValues(old, found->second);
        freeValueBlock(found->second);
        shared.erase(found);
    }
}

// The interpreter remembers properties per code node; layouts changed under it.
void forgetRememberedOperands(const ClassSet& classes) {
    for (UStruct* structure : compiler::registeredStructs())
        if (ScriptWorkspace::findTrackedAncestor(structure, classes)) structure->operandMemo = {};
}

} // namespace

ScriptWorkspace::ClassSnapshot::ClassSnapshot(UClass* of)
    : cls(of), objectFlags(of->objectFlags), superField(of->superField), next(of->next), scriptText(of->scriptText),
      children(of->children), friendlyName(of->friendlyName), line(of->line), textPos(of->textPos),
      script(of->script), properties(of->properties), nonTrivialProperties(of->nonTrivialProperties),
      size(of->size), alignment(of->alignment), valueCount(of->valueCount), linked(of->linked),
      linkError(of->linkError), probeMask(of->probeMask), ignoreMask(of->ignoreMask),
      labelTableOffset(of->labelTableOffset), stateFlags(of->stateFlags), functionMap(of->functionMap),
      classFlags(of->classFlags), classGuid(of->classGuid), dependencies(of->dependencies),
      packageImports(of->packageImports), withinClass(of->withinClass), ownConfigName(of->ownConfigName),
      defaultObject(of->defaultObject.get()), classFunctionMap(of->classFunctionMap), stateMap(of->stateMap),
      autoState(of->autoState) {}

void ScriptWorkspace::ClassSnapshot::restore() const {
    clearPropertyList(*cls);
    cls->objectFlags = objectFlags;
    cls->superField = superField;
    cls->next = next;
    cls->scriptText = scriptText;
    cls->children = children;
    cls->friendlyName = friendlyName;
    cls->line = line;
    cls->textPos = textPos;
    cls->script = script;
    cls->properties = properties;
    cls->nonTrivialProperties = nonTrivialProperties;
    cls->size = size;
    cls->alignment = alignment;
    cls->valueCount = valueCount;
    cls->linked = linked;
    cls->linking = false;
    cls->linkError = linkError;
    cls->probeMask = probeMask;
    cls->ignoreMask = ignoreMask;
    cls->labelTableOffset = labelTableOffset;
    cls->stateFlags = stateFlags;
    cls->functionMap = functionMap;
    cls->classFlags = classFlags;
    cls->classGuid = classGuid;
    cls->dependencies = dependencies;
    cls->packageImports = packageImports;
    cls->withinClass = withinClass;
    cls->ownConfigName = ownConfigName;
    // A default object the failed run made stays registered, pending kill:
    // the registry frees it, not the class.
    if (cls->defaultObject.get() != defaultObject) {
        (void)cls->defaultObject.release();
        cls->defaultObject.reset(defaultObject);
    }
    cls->classFunctionMap = classFunctionMap;
    cls->stateMap = stateMap;
    cls->autoState = autoState;
    for (UObject* object : ownedObjects)
        object->pendingKill = false;
    if (defaultObject) defaultObject->pendingKill = false;
}

bool ScriptWorkspace::sameNativeLayout(const UProperty* old, const UProperty* now) {
    return sameElementLayout(old, now, 0);
}

bool ScriptWorkspace::compile(const std::map<UClass*, std::string>& sources, bool all) {
    messages_.clear();
    lineOffsets_.clear();
    // Loading, the user data directory and the compiler may throw before
    // any class is touched; the run itself guards what it changes.
    try {
        return runCompile(sources, all);
    } catch (const std::exception& error) {
        report(std::string("Error, ") + error.what(), true);
        return false;
    }
}

bool ScriptWorkspace::runCompile(const std::map<UClass*, std::string>& sources, bool all) {
    loadAllClasses();
    auto& objectList = objects::allObjects();
    // The live classes, in object-list order: the steps below walk them, not every object.
    std::vector<UClass*> classes;
    for (UStruct* structure : compiler::registeredStructs())
        if (live(structure))
            if (auto* cls = dynamic_cast<UClass*>(structure)) classes.push_back(cls);

    // Children index: each list sorted by name, byte by byte.
    std::unordered_map<UClass*, std::vector<UClass*>> children;
    for (UClass* cls : classes)
        if (auto* super = dynamic_cast<UClass*>(cls->superField)) children[super].push_back(cls);
    for (auto& [parent, list] : children)
        std::sort(list.begin(), list.end(),
                  [](const UClass* a, const UClass* b) { return a->name.toString() < b->name.toString(); });

    // Compile set: what needs compiling and every scripted class below it.
    ClassSet compileSet;
    auto addWithChildren = [&](auto&& self, UClass* cls) -> void {
        if (!cls->scriptText || !compileSet.insert(cls).second) return;
        if (auto below = children.find(cls); below != children.end())
            for (UClass* child : below->second)
                self(self, child);
    };
    for (UClass* cls : classes) {
        if (!cls->scriptText) continue;
        const uint32_t done = ClassFlags::Parsed | ClassFlags::Compiled;
        if (all || (cls->classFlags & done) != done || sources.contains(cls)) addWithChildren(addWithChildren, cls);
    }
    if (compileSet.empty()) {
        report("Success: Everything is up to date", false);
        return true;
    }

    // Compile order: the class tree from Core's Object, parents first.
    std::vector<UClass*> order;
    {
        std::unordered_set<UClass*> visited;
        std::vector<UClass*> stack{objects::bootCore()};
        while (!stack.empty()) {
            UClass* cls = stack.back();
            stack.pop_back();
            if (!visited.insert(cls).second) continue;
            if (compileSet.contains(cls)) order.push_back(cls);
            if (auto below = children.find(cls); below != children.end())
                stack.insert(stack.end(), below->second.rbegin(), below->second.rend());
        }
    }

    std::vector<UObject*> packages;
    std::map<UClass*, std::string> compileTexts;
    PathMap pathToClass;
    std::vector<ClassSnapshot> snapshots;
    snapshots.reserve(order.size());
    for (UClass* cls : order) {
        if (std::find(packages.begin(), packages.end(), cls->outer) == packages.end()) packages.push_back(cls->outer);
        std::string kept = cls->scriptText->text;
        auto edited = sources.find(cls);
        bool textSet = false;
        if (edited != sources.end()) {
            if (hasDefaultsLine(edited->second)) {
                compileTexts[cls] = edited->second;
                textSet = true;
            } else {
                cls->scriptText->text = edited->second;
                lineOffsets_[cls] = leadingLineFeeds(edited->second);
            }
        }
        if (!textSet) {
            // The defaults block is built from the class as it is: restore
            // its own text even should that fail.
            struct PutBack {
                UTextBuffer* buffer;
                std::string& text;
                ~PutBack() { buffer->text = std::move(text); }
            } putBack{cls->scriptText, kept};
            compileTexts[cls] = compiler::withDefaultProperties(cls);
        }
        snapshots.emplace_back(cls);
        pathToClass[classSourcePath(cls).string()] = cls;
    }

    // A header may name another class of the package, which addClass then
    // resets before the rename is seen: every other class of the compiled
    // packages is kept too, to be put back with the rest.
    std::vector<ClassSnapshot> bystanders;
    for (UClass* cls : classes)
        if (!compileSet.contains(cls) && std::find(packages.begin(), packages.end(), cls->outer) != packages.end())
            bystanders.emplace_back(cls);

    // Owned objects, each with the nearest tracked class on its outer chain.
    std::unordered_map<UClass*, ClassSnapshot*> snapshotOf;
    for (std::vector<ClassSnapshot>* list : {&snapshots, &bystanders})
        for (ClassSnapshot& snapshot : *list)
            snapshotOf[snapshot.cls] = &snapshot;
    // What a class owns is script content: its fields and its text. Objects
    // of a map or other instances are never looked at.
    auto addOwned = [&](UObject* object) {
        if (!live(object)) return;
        if (UClass* owner = findTrackedAncestor(object->outer, compileSet))
            if (auto found = snapshotOf.find(owner); found != snapshotOf.end())
                found->second->ownedObjects.push_back(object);
    };
    for (UStruct* structure : compiler::registeredStructs())
        addOwned(structure);
    for (UObject* member : compiler::registeredMembers())
        addOwned(member);

    const size_t firstCreated = objectList.size();
    std::unique_ptr<compiler::PackageCompiler> packageCompiler;
    auto restore = [&] {
        packageCompiler.reset();
        ClassSet discarded = compileSet;
        discardCreatedObjects(firstCreated, discarded, packages);
        // What addClass gave a class outside the set (a new script text) goes too.
        ClassSet others;
        for (const ClassSnapshot& snapshot : bystanders)
            others.insert(snapshot.cls);
        for (size_t i = firstCreated; i < objectList.size(); ++i)
            if (live(objectList[i]) && findTrackedAncestor(objectList[i]->outer, others))
                objects::markPendingKill(objectList[i]);
        // Blocks the run laid out for the restored classes go while the
        // classes still describe them.
        for (size_t i = firstCreated; i < objectList.size(); ++i) {
            UObject* object = objectList[i];
            if (!object || !object->values || object->sharedValues || !snapshotOf.contains(object->objectClass))
                continue;
            object->objectClass->destroyValues(object->values);
            freeValueBlock(object->values);
            object->values = nullptr;
        }
        std::vector<const ClassSnapshot*> byClass;
        for (const auto& [cls, snapshot] : snapshotOf)
            byClass.push_back(snapshot);
        std::sort(byClass.begin(), byClass.end(),
                  [](const ClassSnapshot* a, const ClassSnapshot* b) { return a->cls < b->cls; });
        for (const ClassSnapshot* snapshot : byClass)
            snapshot->restore();
        objects::noteLayoutChanged();
        forgetRememberedOperands(compileSet);
        report("Failure: compile errors, all classes restored", true);
        return false;
    };

    for (UObject* package : packages) {
        std::vector<ClassSnapshot*> own;
        for (ClassSnapshot& snapshot : snapshots)
            if (snapshot.cls->outer == package) own.push_back(&snapshot);
        for (ClassSnapshot* snapshot : own) {
            UClass* cls = snapshot->cls;
            for (UObject* object : snapshot->ownedObjects)
                objects::markPendingKill(object);
            objects::markPendingKill(cls->defaultObject.get());
            clearPropertyList(*cls);
            cls->nonTrivialProperties.clear();
            cls->size = 0;
            cls->alignment = 1;
            cls->valueCount = 0;
            // Laid out again by the compile's link.
            cls->linked = false;
            cls->linkError.clear();
            (void)cls->defaultObject.release();
            cls->classFunctionMap.clear();
            cls->stateMap.clear();
        }
        objects::noteLayoutChanged();
        try {
            packageCompiler = makeCompiler(package, [this, &pathToClass](const std::string& line) {
                parseCompilerMessage(line, pathToClass);
            });
            for (ClassSnapshot* snapshot : own) {
                UClass* cls = snapshot->cls;
                if (packageCompiler->addClass(compileTexts[cls], classSourcePath(cls)) != cls) {
                    report("Error, class " + cls->name.toString() + " cannot be renamed or redefined here", true);
                    return restore();
                }
            }
            if (!packageCompiler->compile()) return restore();
        } catch (const std::exception& error) {
            report(std::string("Error, ") + error.what(), true);
            return restore();
        }
        packageCompiler.reset();
    }

    // Live instances move to the new layouts.
    std::unordered_map<UClass*, std::vector<UObject*>> instances;
    bool instancesListed = false;
    for (const ClassSnapshot& snapshot : snapshots) {
        UClass& cls = *snapshot.cls;
        if (sameLayout(cls, snapshot)) continue;
        if (cls.objectFlags & NativeClassObjectFlag)
            report("Warning, native class " + cls.name.toString() + " size mismatch (script " +
                       std::to_string(cls.size) + ", was " + std::to_string(snapshot.size) + ")",
                   false);
        // Listed once, and only when some layout changed.
        if (!instancesListed) {
            for (UObject* object : objectList) {
                if (!live(object) || !object->values || object->sharedValues ||
                    !compileSet.contains(object->objectClass))
                    continue;
                if (object->objectClass->defaultObject.get() != object)
                    instances[object->objectClass].push_back(object);
            }
            instancesListed = true;
        }
        std::unordered_map<Name, const UProperty*> oldByName;
        for (const UProperty* property : snapshot.properties)
            oldByName[property->name] = property;
        for (UObject* object : instances[&cls])
            carryValues(cls, snapshot, oldByName, *object);
        dropOldBlocks(cls, snapshot);
    }
    forgetRememberedOperands(compileSet);

    for (const auto& [cls, text] : sources)
        changedClasses_.insert(cls);
    report("Success: Compiled " + std::to_string(order.size()) + " class(es)", false);
    return true;
}

} // namespace vc::editor
