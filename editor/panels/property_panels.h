#pragma once

// The property grid, the Properties panel and the multi-selection inspector.
// Methods of the editor object through this base, which sees only the map,
// selection and status states and the editor's narrow interface
// (editor/app/editor_services.h): a change to another area's state does not
// rebuild them.

#include "editor/app/editor_services.h"
#include "editor/app/map_state.h"
#include "editor/app/selection_state.h"
#include "editor/app/status_state.h"

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>

namespace vc {
class UObject;
class UProperty;
} // namespace vc

namespace vc::editor {

// The text of values the grid and the inspector show but do not take as typed.
inline const ImVec4 kGrey(0.6f, 0.6f, 0.6f, 1.0f);

struct PropertyPanels : virtual MapState,
                        virtual SelectionState,
                        virtual StatusState,
                        virtual EditorServices {
    // A row's setter: applies the text to the value, true when it was taken.
    using ValueSetter = std::function<bool(const std::string&)>;
    void valueRows(UObject* owner, UProperty* property, std::uint8_t* value, const std::string& label,
                   bool undoable, const ValueSetter& setter);
    void valueWidget(UObject* owner, UProperty* property, std::uint8_t* value, ImGuiID id, bool undoable,
                     const ValueSetter& setter);
    // Runs the edit, inside one undo step over the owner when `undoable`; its result.
    bool applyValueEdit(UObject* owner, const std::string& label, bool undoable,
                        const std::function<bool()>& edit);
    // A category's collapsing header (open at first) and, while it is open, its
    // two-column table, which the caller ends; false when closed.
    bool beginPropertyCategory(const std::string& category, float nameWidth) override;
    void objectPropertyRow(UObject* object, UProperty* property, std::int32_t element,
                           bool undoable) override;
    // Sets the element's value from its text inside one undo step "Set <name>";
    // false, with the reason as status, when the text is not taken.
    bool setPropertyText(UObject* object, UProperty* property, std::int32_t element, const std::string& text);
    // The types the inline text edit takes: below ArrayProperty.
    static bool isTextEditable(const UProperty* property);
    void drawPropertiesPanel();
    void transformRows();
    // Brackets a drag of the widget drawn last into one undo step over the primary actor.
    void commitTransformEdit(const std::string& label);
    void drawActorInspector();
    // The inline text edit: the grid keys a value by its GUI identifier, the
    // inspector by the primary actor's value address (with no object); 0 = none.
    std::uint64_t propertyEditId = 0;
    UObject* propertyEditObject = nullptr;
    bool propertyEditFocus = false;
    // Grows with what is typed, so a long value is never cut.
    std::string propertyEditText;
    bool propertiesEditableOnly = false;
    // The labels of the rows being drawn, joined by "/": the probe name of a value cell.
    std::string propertyRowPath;

protected:
    ~PropertyPanels() = default;
};

} // namespace vc::editor
