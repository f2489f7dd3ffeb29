// The property grid's rows: one value per table row, edited as text through
// the property's own import, with sub-rows for arrays and structs.

#include "editor/panels/property_grid.h"
#include "editor/panels/property_panels.h"
#include "editor/services/editor_history.h"
#include "engine/core/class.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/struct.h"
#include "engine/resources/resource_classes.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <vector>

namespace vc::editor {
namespace {

// The text field's buffer follows the text, so nothing typed or shown is cut.
int growingTextCallback(ImGuiInputTextCallbackData* data) {
    // Draws property values as table rows and turns every edit into text for a setter.
    // objectPropertyRow finds the value and builds the setter, valueRows draws the label and
    // recurses into arrays and structs, and valueWidget draws the cell and calls the setter. An
    // undoable edit runs between begin and commit of the undo history, in setPropertyText for a
    // top-level value and in applyValueEdit for nested ones. The propertyEdit fields hold the one
    // text edit that may be open, and propertyRowPath grows and shrinks with the recursion.
    if (data->EventFlag == ImGuiInputTextFlags_CallbackResize) {
        auto* text = static_cast<std::string*>(data->UserData);
        // BufTextLen leaves out the terminator, which std::string adds itself. Resizing may move
        // the characters, so ImGui must be given the new pointer.
        text->resize(std::size_t(data->BufTextLen));
        data->Buf = text->data();
    }
    return 0;
}

// The window that draws the grid, as the probes name it.
std::string probeWindow() {
    // A child region is a window of its own, so the root is used to get the name of the enclosing
    // window.
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    return window->RootWindow ? window->RootWindow->Name : window->Name;
}

} // namespace

InlineEdit inlineTextField(std::string& text, bool& focus) {
    ImGui::SetNextItemWidth(-FLT_MIN);
    // The focus request applies to the next widget, so it has to come before InputText. Clearing
    // the flag makes it a single request; otherwise the field would grab the keyboard again on
    // each frame.
    if (focus) {
        ImGui::SetKeyboardFocusHere();
        focus = false;
    }
    const ImGuiInputTextFlags flags = ImGuiInputTextFlags_EnterReturnsTrue | ImGuiInputTextFlags_CallbackResize;
    // The size passed to ImGui includes the terminator, hence one more than the string's capacity.
    // Typing beyond that goes through the resize callback.
    if (ImGui::InputText("##edit", text.data(), text.capacity() + 1, flags, growingTextCallback, &text))
        return InlineEdit::Entered;
    // Losing the field without Enter gives Left, which valueWidget treats as dropping the typed
    // text.
    return ImGui::IsItemDeactivated() ? InlineEdit::Left : InlineEdit::Open;
}

bool PropertyPanels::beginPropertyCategory(const std::string& category, float nameWidth) {
    const bool open = ImGui::CollapsingHeader(category.c_str(), ImGuiTreeNodeFlags_DefaultOpen);
    if (probing()) probeItem(probeWindow(), "header " + category);
    const ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerV;
    // BeginTable can return false even under an open header, for instance when the table is
    // clipped. EndTable may follow only a true result, so both cases are reported as closed.
    if (!open || !ImGui::BeginTable(category.c_str(), 2, flags)) return false;
    ImGui::TableSetupColumn("Name", ImGuiTableColumnFlags_WidthFixed, nameWidth);
    ImGui::TableSetupColumn("Value", ImGuiTableColumnFlags_WidthStretch);
    return true;
}

bool PropertyPanels::isTextEditable(const UProperty* property) {
    // The test compares the numeric order of the enumerators, so reordering PropertyType changes
    // which types count as editable.
    return property && std::uint8_t(property->propertyType) < std::uint8_t(PropertyType::ArrayProperty);
}

bool PropertyPanels::setPropertyText(UObject* object, UProperty* property, std::int32_t element,
                                     const std::string& text) {
    const std::string name = property->name.toString();
    std::uint8_t* value = propertyValueAddress(object, property, element);
    // The step is opened before the import writes, so that it can capture the old value. A missing
    // address and a refused text then share the cancel path below.
    undoHistory().begin(level, {object}, "Set " + name);
    if (!value || !property->importText(value, text)) {
        undoHistory().cancel();
        statusText = "cannot set " + name + " to " + text;
        return false;
    }
    undoHistory().commit();
    forgetBrushOutline(object);
    statusText = "set " + name;
    return true;
}

bool PropertyPanels::applyValueEdit(UObject* owner, const std::string& label, bool undoable,
                                    const std::function<bool()>& edit) {
    bool applied = false;
    if (undoable) {
        undoHistory().begin(level, {owner}, label);
        // The edit has to run between begin and commit for the step to cover it; its result
        // decides whether the step is kept.
        applied = edit();
        if (applied)
            undoHistory().commit();
        else
            undoHistory().cancel();
    } else {
        applied = edit();
    }
    // Reached after a refused edit and after one without undo as well.
    forgetBrushOutline(owner);
    return applied;
}

void PropertyPanels::objectPropertyRow(UObject* object, UProperty* property, std::int32_t element,
                                       bool undoable) {
    std::uint8_t* value = propertyValueAddress(object, property, element);
    // An object without a value block, or an element out of range, simply gets no row.
    if (!value) return;
    std::string label = property->name.toString();
    // Only fixed arrays show an index: element 2 of a property named Skins with arrayDim 8 is
    // labelled "Skins[2]".
    if (property->arrayDim > 1) label += "[" + std::to_string(element) + "]";
    // The undoable route looks the address up again, opens its own undo step and reports in the
    // status line. The other route imports straight into the address found above and does neither.
    const ValueSetter setter = [this, object, property, element, value, undoable](const std::string& text) {
        if (undoable) return setPropertyText(object, property, element, text);
        return property->importText(value, text);
    };
    valueRows(object, property, value, label, undoable, setter);
}

void PropertyPanels::valueRows(UObject* owner, UProperty* property, std::uint8_t* value,
                               const std::string& label, bool undoable, const ValueSetter& setter) {
    // The old length is kept so that the end of the function can cut this row's label off again. A
    // nested row thus sees a path such as "Tags/[2]", and the next sibling starts from the
    // parent's path.
    const std::size_t pathLength = propertyRowPath.size();
    if (!propertyRowPath.empty()) propertyRowPath += "/";
    propertyRowPath += label;
    ImGui::PushID(label.c_str());
    // The identifier mixes the pushed label with the value's address. The label tells a struct
    // from its first member, which can share one address, and an array element gets a new
    // identifier when the array's buffer moves.
    const ImGuiID id = ImGui::GetID(value);

    ImGui::TableNextRow();
    ImGui::TableSetColumnIndex(0);
    const PropertyType type = property->propertyType;
    const bool container = type == PropertyType::StructProperty || type == PropertyType::ArrayProperty ||
                           type == PropertyType::FixedArrayProperty;
    bool open = false;
    if (container) {
        // The "##node" identifier is not displayed; the visible text is the formatted label.
        open = ImGui::TreeNodeEx("##node", ImGuiTreeNodeFlags_SpanFullWidth, "%s", label.c_str());
        if (probing()) probeItem(probeWindow(), propertyRowPath + "##node");
    } else {
        ImGui::TextUnformatted(label.c_str());
    }
    // Nested edits use this name too, so changing member X of a struct property named Offset is
    // recorded as "Set Offset".
    const std::string undoLabel = "Set " + property->name.toString();

    ImGui::TableSetColumnIndex(1);
    UProperty* inner = property->inner;
    if (type == PropertyType::ArrayProperty && inner) {
        auto& elements = *reinterpret_cast<std::vector<std::uint8_t>*>(value);
        // A negative size would turn into a huge unsigned step, so it is clamped to 0 first.
        const std::size_t step = std::size_t(std::max<std::int64_t>(inner->elementSize(), 0));
        ImGui::Text("%zu elements", dynamicArrayCount(*property, value));
        // The buttons add zero bytes or cut bytes off without constructing or destroying an
        // element. Elements that need destruction would leak or be left unconstructed that way, so
        // they get no buttons.
        if (!inner->needsDestruction()) {
            const std::string name = property->name.toString();
            ImGui::SameLine();
            if (ImGui::SmallButton("+"))
                applyValueEdit(owner, "Add element " + name, undoable, [&] {
                    // With a step of 4, an array of 12 bytes grows to 16 and the new fourth
                    // element starts as zeros.
                    elements.resize(elements.size() + step, 0);
                    return true;
                });
            if (probing()) probeItem(probeWindow(), propertyRowPath + "/+");
            ImGui::SameLine();
            // At least one whole element must be present, or the subtraction below would wrap
            // around to a huge size.
            if (ImGui::SmallButton("-") && dynamicArrayCount(*property, value) > 0)
                applyValueEdit(owner, "Remove element " + name, undoable, [&] {
                    elements.resize(elements.size() - step);
                    return true;
                });
            if (probing()) probeItem(probeWindow(), propertyRowPath + "/-");
        }
    } else if (type == PropertyType::FixedArrayProperty && inner) {
        ImGui::Text("%d elements", property->fixedCount);
    } else {
        valueWidget(owner, property, value, id, undoable, setter);
    }

    if (open) {
        // Nested values are written in place; the step captures the whole owner.
        auto nestedSetter = [&](UProperty* nested, std::uint8_t* at) -> ValueSetter {
            // The returned setter outlives this helper call, so it copies the member and its
            // address instead of referring to the parameters. The inner edit can capture by
            // reference because applyValueEdit runs it before returning.
            return [this, owner, undoable, undoLabel, nested, at](const std::string& text) {
                return applyValueEdit(owner, undoLabel, undoable, [&] { return nested->importText(at, text); });
            };
        };
        if (type == PropertyType::ArrayProperty && inner) {
            const std::size_t step = std::size_t(std::max<std::int64_t>(inner->elementSize(), 0));
            // Counted after the buttons have been handled, so an element added or removed in this
            // frame is already taken into account.
            const std::size_t count = dynamicArrayCount(*property, value);
            for (std::size_t i = 0; i < count; ++i) {
                // An element's edit never resizes the buffer; the count is checked again all the same.
                std::uint8_t* at = reinterpret_cast<std::vector<std::uint8_t>*>(value)->data() + i * step;
                valueRows(owner, inner, at, "[" + std::to_string(i) + "]", undoable, nestedSetter(inner, at));
                if (dynamicArrayCount(*property, value) != count) break;
            }
        } else if (type == PropertyType::FixedArrayProperty && inner) {
            const std::int64_t step = inner->elementSize();
            for (std::int32_t i = 0; i < property->fixedCount; ++i) {
                // Fixed elements lie inside the value itself, not in a separate buffer: with a
                // step of 4, element 2 is 8 bytes past the start.
                std::uint8_t* at = value + i * step;
                valueRows(owner, inner, at, "[" + std::to_string(i) + "]", undoable, nestedSetter(inner, at));
            }
        } else if (type == PropertyType::StructProperty && property->structType) {
            for (UProperty* member : property->structType->properties)
                for (std::int32_t j = 0; j < member->arrayDim; ++j) {
                    // A member's offset counts from the start of its struct, so it is added to the
                    // struct's address and not to the object's block.
                    std::uint8_t* at = value + member->offset + j * member->elementSize();
                    std::string memberLabel = member->name.toString();
                    if (member->arrayDim > 1) memberLabel += "[" + std::to_string(j) + "]";
                    valueRows(owner, member, at, memberLabel, undoable, nestedSetter(member, at));
                }
        }
        // An open tree node has pushed an identifier and an indent, which must be popped before
        // the PopID that matches the row's label.
        ImGui::TreePop();
    }
    ImGui::PopID();
    propertyRowPath.resize(pathLength);
}

// Picks the cell's widget: the open text edit first, then a checkbox for bools, a list for enum
// bytes, and otherwise the value as text, with a colour button or a "Use" button in front where it
// applies. Each of them passes its change to the setter as text, and the setter already carries
// the undo handling, which is why the bool parameter is unnamed.
void PropertyPanels::valueWidget(UObject* owner, UProperty* property, std::uint8_t* value, ImGuiID id, bool,
                                 const ValueSetter& setter) {
    ImGui::PushID(int(id));
    const PropertyType type = property->propertyType;
    const bool probing = this->probing();
    const std::string window = probing ? probeWindow() : std::string();

    // The owner is compared along with the identifier, so a row of another object with the same
    // identifier does not take over the edit.
    if (propertyEditId != 0 && propertyEditId == id && propertyEditObject == owner) {
        const InlineEdit edit = inlineTextField(propertyEditText, propertyEditFocus);
        if (probing) probeItem(window, propertyRowPath);
        // Enter and loss of focus both close the edit, whether or not the setter takes the text;
        // the following frame shows the stored value again.
        if (edit != InlineEdit::Open) propertyEditId = 0;
        if (edit == InlineEdit::Entered) {
            const std::string text = propertyEditText;
            setter(text);
        }
    } else if (type == PropertyType::BoolProperty) {
        // The value is read as a 32-bit word and any nonzero content shows as ticked. The setter
        // receives the words True or False, like typed text.
        bool ticked = *reinterpret_cast<const std::uint32_t*>(value) != 0;
        if (ImGui::Checkbox("##bool", &ticked)) setter(ticked ? "True" : "False");
        if (probing) probeItem(window, propertyRowPath);
    } else if (type == PropertyType::ByteProperty && property->enumType) {
        ImGui::SetNextItemWidth(-FLT_MIN);
        const std::string preview = property->exportText(value);
        if (ImGui::BeginCombo("##enum", preview.c_str())) {
            const auto& names = property->enumType->names;
            for (std::size_t i = 0; i < names.size(); ++i) {
                const std::string name = names[i].toString();
                ImGui::PushID(int(i));
                // The byte is the index into the enum's names: 2 marks the third entry, and a
                // value past the end of the list marks none.
                if (ImGui::Selectable(name.c_str(), i == std::size_t(*value))) setter(name);
                if (probing) probeItem(window, propertyRowPath + "/" + name);
                ImGui::PopID();
            }
            ImGui::EndCombo();
        }
        if (probing) probeItem(window, propertyRowPath);
    } else {
        const std::string text = property->exportText(value);
        if (isColorStruct(property)) {
            std::array<float, 4> channels = colorToFloats(property, value);
            if (ImGui::ColorEdit4("##color", channels.data(),
                                  ImGuiColorEditFlags_NoInputs | ImGuiColorEditFlags_NoLabel)) {
                // The whole struct goes through the setter, so the edit is one step like a typed one.
                std::uint8_t* block = allocateValueBlock(property->elementSize());
                // The temporary block must hold an initialised value before it is copied over, and
                // that value must be destroyed before the memory is freed.
                property->initializeValue(block);
                property->copyValue(block, value);
                // Just the four channel bytes change in the copy, so further members of the struct
                // keep their values in the exported text.
                floatsToColor(property, block, channels);
                const std::string edited = property->exportText(block);
                property->destroyValue(block);
                freeValueBlock(block);
                setter(edited);
            }
            if (probing) probeItem(window, propertyRowPath + "/color");
            ImGui::SameLine();
        } else if (type == PropertyType::ObjectProperty || type == PropertyType::ClassProperty) {
            // The order is the priority: the current texture, then the browser's class, then the
            // primary actor. An object property without a class filter accepts any live object, so
            // there the texture wins whenever one is set.
            UObject* candidate =
                firstAssignableObject(property, {currentTexture, browserClass(), primaryActor});
            ImGui::BeginDisabled(!candidate);
            // exportText expects the address of a value, and the value of a reference property is
            // a pointer; the address of the local pointer therefore stands in for the property's
            // own storage.
            if (ImGui::SmallButton("Use") && candidate) setter(property->exportText(&candidate));
            ImGui::EndDisabled();
            if (candidate && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
                ImGui::SetTooltip("Use %s", candidate->name.toString().c_str());
            if (probing) probeItem(window, propertyRowPath + "/Use");
            ImGui::SameLine();
        }
        // These types are shown in grey and cannot be opened for typing: maps, pointers, arrays
        // without an inner property and the enumerators after PointerProperty. The last test
        // depends on the order of the enum.
        const bool inert = type == PropertyType::MapProperty || type == PropertyType::PointerProperty ||
                           ((type == PropertyType::ArrayProperty || type == PropertyType::FixedArrayProperty) &&
                            !property->inner) ||
                           std::uint8_t(type) > std::uint8_t(PropertyType::PointerProperty);
        if (inert) {
            // The text goes through "%s" so that percent signs in a value are not taken as format
            // codes.
            ImGui::TextColored(kGrey, "%s", text.c_str());
        } else if (ImGui::Selectable(text.empty() ? " " : text.c_str(), false)) {
            // The click stores which value is being edited and its starting text; the text field
            // replaces this cell the next time the row is drawn.
            propertyEditId = id;
            propertyEditObject = owner;
            propertyEditFocus = true;
            propertyEditText = text;
        }
        if (probing) probeItem(window, propertyRowPath);
    }
    ImGui::PopID();
}

} // namespace vc::editor
