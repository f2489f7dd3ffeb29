// The Textures tab's content tools: the Import Texture and New Texture
// dialogs and the Procedural Paint section.

#include "editor/app/gui_texture.h"
#include "editor/panels/content_lists.h"
#include "editor/panels/content_panels.h"
#include "editor/panels/texture_browser.h"

#include "engine/core/class.h"
#include "engine/core/class_lookup.h"
#include "engine/core/field.h"
#include "engine/core/linker.h"
#include "engine/core/object.h"
#include "engine/core/property.h"
#include "engine/core/registry.h"
#include "engine/render/gl/gl_texture_cache.h"
#include "engine/resources/resource_classes.h"
#include "engine/resources/texture.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <exception>
#include <unordered_set>

namespace vc::editor {
namespace {

// The dialog stores an index into this table and not the size itself: index 5 means 32 and index 8
// means 256. The clamps to 10 in the New Texture dialog depend on its length.
constexpr std::array<int, 11> textureSizes = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024};


void sizeCombo(const char* label, std::int32_t& index) {
    // Only the preview uses the clamped index: -1 shows 1 and 99 shows 1024. The caller's index
    // changes only when an entry is picked.
    const size_t chosen = size_t(std::clamp(index, 0, std::int32_t(textureSizes.size()) - 1));
    const std::string preview = std::to_string(textureSizes[chosen]);
    if (!ImGui::BeginCombo(label, preview.c_str())) return;
    for (size_t i = 0; i < textureSizes.size(); ++i)
        if (ImGui::Selectable(std::to_string(textureSizes[i]).c_str(), i == size_t(index))) index = std::int32_t(i);
    ImGui::EndCombo();
}

// Puts the next button on the same line when it fits there, else on the next
// line: the browser is narrow, and a button past its edge cannot be clicked.
void sameLineIfFits(const char* label) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // The width the button will have: its text without any ## part, plus the frame padding on both
    // sides.
    const float width = ImGui::CalcTextSize(label, nullptr, true).x + style.FramePadding.x * 2;
    // Where the button would end if it followed the last item. With that item ending at 200, a
    // spacing of 8 and a width of 90 this is 298, which fits an edge at 300 but not one at 290.
    const float right = ImGui::GetItemRectMax().x + style.ItemSpacing.x + width;
    // The content edge is relative to the window, so the window position is added to compare it
    // with screen coordinates.
    if (right <= ImGui::GetWindowPos().x + ImGui::GetWindowContentRegionMax().x) ImGui::SameLine();
}

} // namespace

// Returns true only on the frame an entry is clicked. Otherwise chosen is left as it was, so the
// caller must test the result before using it.
bool drawPackageCombo(const std::vector<std::string>& names, const std::string& current, std::string& chosen) {
    bool clicked = false;
    if (!ImGui::BeginCombo("Package", current.empty() ? "(choose)" : current.c_str())) return false;
    for (const std::string& name : names)
        if (ImGui::Selectable(name.c_str(), name == current)) {
            chosen = name;
            clicked = true;
        }
    ImGui::EndCombo();
    return clicked;
}

// Builds the list from two sources, the package's linker and the objects in memory, so that
// textures that exist only in memory show up too. Sorting and grouping come last because they need
// the merged list.
void ContentPanels::browseTexturePackage(const std::string& packageName) {
    addUniqueName(texturePackages, packageName);
    Linker* linker = nullptr;
    try {
        linker = objects::loadPackageLinker(Name(packageName));
    } catch (const std::exception& error) {
        // A failed load is only reported. Browsing goes on with a null linker and lists what is in
        // memory.
        statusText = error.what();
    }
    if (linker) {
        textureList(packageName);
    } else {
        // Without a linker the name is set and the textures of the package shown before are
        // dropped here, so the merge below starts from an empty list.
        texturePackage = packageName;
        browserTextures.clear();
    }
    UObject* package = objects::findOrCreatePackage(Name(packageName));
    // Seeded with what is already listed, so a texture found again among the objects in memory is
    // not added twice.
    std::unordered_set<UObject*> listed(browserTextures.begin(), browserTextures.end());
    for (UObject* object : objects::allObjects()) {
        // Empty slots, objects marked for deletion and objects without a class are passed over
        // before the outermost package is compared.
        if (!object || object->pendingKill || !object->objectClass || object->outermost() != package) continue;
        if (object->isAName(Name("Texture")) && listed.insert(object).second) browserTextures.push_back(object);
    }
    // The sort is by name, and textures with equal names in different groups keep their relative
    // order.
    std::stable_sort(browserTextures.begin(), browserTextures.end(), [](const UObject* a, const UObject* b) {
        return a->name.toString() < b->name.toString();
    });
    textureGroups = textureGroupsOfPackage(browserTextures);
    // The old index pointed into the groups of the package shown before, so it is reset together
    // with the group list.
    textureGroupIndex = -1;
}

// The buttons do not open a popup themselves: they leave a request that openRequestedPopup takes
// up in the tab. A null newTitle leaves out the New button.
void drawContentButtons(ContentPanels& editor, const char* tab, const std::string& package,
                        const char* importTitle, const char* newTitle, const char* fallback) {
    if (ImGui::Button("Import...")) editor.requestContentDialog(importTitle, package, fallback);
    editor.probeItem(tab, "Import...");
    if (newTitle) {
        sameLineIfFits("New...");
        if (ImGui::Button("New...")) editor.requestContentDialog(newTitle, package, fallback);
        editor.probeItem(tab, "New...");
    }
    sameLineIfFits("Save Package");
    // Without a package the click does nothing. Otherwise the save is left as a pending command.
    if (ImGui::Button("Save Package") && !package.empty()) editor.pendingCommand = "savecontent " + package;
    editor.probeItem(tab, "Save Package");
}

void ContentPanels::drawTextureImportDialog() {
    drawContentButtons(*this, "Textures", texturePackage, "Import Texture", "New Texture", "MyTextures");

    // The request is taken up right after the buttons are drawn, so a click on Import opens its
    // dialog in the same frame.
    openRequestedPopup("Import Texture");
    if (ImGui::BeginPopupModal("Import Texture", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        dialogField("Import Texture", "File (.pcx/.bmp)", importFile);
        dialogField("Import Texture", "Package", importPackage);
        dialogField("Import Texture", "Group", importGroup);
        dialogField("Import Texture", "Name", importName);
        ImGui::Checkbox("Generate mipmaps", &importMipmaps);
        ImGui::SameLine();
        ImGui::Checkbox("Masked", &importMasked);
        dialogField("Import Texture", "Detail texture", importDetail);
        // The button exists only while a texture is current, and the probe below has the same
        // condition so that it does not run without its button.
        if (currentTexture && ImGui::Button("Use current as detail")) {
            const std::string path = currentTexture->pathName();
            // The field is zeroed before the copy, so a short path leaves no rest of a longer one
            // and a cut path still ends in a zero.
            importDetail.fill('\0');
            std::memcpy(importDetail.data(), path.data(), std::min(path.size(), importDetail.size() - 1));
        }
        if (currentTexture) probeItem("Import Texture", "Use current as detail");
        dialogActions("Import Texture", "Import", [this] {
            return textureImportLine(fieldText(importFile), fieldText(importPackage), fieldText(importGroup), fieldText(importName),
                                     importMipmaps, importMasked, fieldText(importDetail));
        });
        ImGui::EndPopup();
    }

    openRequestedPopup("New Texture");
    if (ImGui::BeginPopupModal("New Texture", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
        // The class list is collected only while it is empty, so the walk over all objects is not
        // repeated on each frame the dialog is open.
        if (textureClasses.empty()) {
            // The result is not used. The lookup comes before the walk below, which can list only
            // classes that exist by then.
            objects::findClass("Fire.FireTexture");
            if (UClass* base = objects::findClass("Engine.Texture")) {
                for (UObject* object : objects::allObjects()) {
                    auto* cls = dynamic_cast<UClass*>(object);
                    // The cast drops objects that are not classes. Abstract classes and those
                    // marked for deletion are not offered.
                    if (cls && !cls->pendingKill && cls->isChildOf(base) &&
                        !(cls->classFlags & ClassFlags::Abstract))
                        textureClasses.push_back(cls);
                }
                std::sort(textureClasses.begin(), textureClasses.end(), [](const UClass* a, const UClass* b) {
                    return a->name.toString() < b->name.toString();
                });
                // Preselects Engine.Texture itself. If it was filtered out, find returns the end
                // and the index equals the list size, which the range check below treats as no
                // choice.
                newTextureClass =
                    std::int32_t(std::find(textureClasses.begin(), textureClasses.end(), base) - textureClasses.begin());
            }
        }
        // Package, group and name are the same fields the import dialog uses, so what was typed
        // there appears here as well.
        dialogField("New Texture", "Package", importPackage);
        dialogField("New Texture", "Group", importGroup);
        dialogField("New Texture", "Name", importName);
        // Guards the index against an empty list and against a value at or past its end. The combo
        // then shows "(choose)".
        const bool classChosen = newTextureClass >= 0 && size_t(newTextureClass) < textureClasses.size();
        UClass* chosenClass = classChosen ? textureClasses[size_t(newTextureClass)] : nullptr;
        if (ImGui::BeginCombo("Class", chosenClass ? chosenClass->name.toString().c_str() : "(choose)")) {
            for (size_t i = 0; i < textureClasses.size(); ++i)
                if (ImGui::Selectable(textureClasses[i]->name.toString().c_str(), i == size_t(newTextureClass)))
                    newTextureClass = std::int32_t(i);
            ImGui::EndCombo();
        }
        sizeCombo("Width", newTextureWidth);
        sizeCombo("Height", newTextureHeight);
        // Capturing by reference works because dialogActions calls the function before it returns,
        // while chosenClass still exists. Without a class the line is empty and the dialog stays
        // open.
        dialogActions("New Texture", "Create", [&] {
            if (!chosenClass) return std::string();
            // The stored values are indices and are clamped to 0 to 10 before the lookup, so width
            // index 6 and height index 7 give 64 by 128.
            return textureNewLine(fieldText(importName), chosenClass->pathName(), fieldText(importPackage), fieldText(importGroup),
                                  textureSizes[size_t(std::clamp(newTextureWidth, 0, 10))],
                                  textureSizes[size_t(std::clamp(newTextureHeight, 0, 10))]);
        });
        ImGui::EndPopup();
    }

    drawProceduralPaintSection();
}

// Draws the current texture scaled to the panel and turns the mouse position over it into texel
// coordinates for painting. Nothing is drawn for a texture that cannot be painted.
void ContentPanels::drawProceduralPaintSection() {
    UTexture* texture = currentTexture;
    if (!texture || !isPaintableTexture(texture)) return;
    if (!ImGui::CollapsingHeader("Procedural Paint", ImGuiTreeNodeFlags_DefaultOpen)) return;
    // A paintable texture that is not a UFireTexture is handled as the drop kind. This flag picks
    // the property names and labels used below.
    const bool fire = dynamic_cast<UFireTexture*>(texture) != nullptr;
    const char* typeName = fire ? "SparkType" : "DropType";
    const UProperty* typeProperty = texture->objectClass ? texture->objectClass->findProperty(Name(typeName)) : nullptr;
    uint8_t* typeValue = texture->values ? texture->propertyValue(Name(typeName), 0) : nullptr;
    // The combo writes one byte through a raw pointer, so it is shown only for a byte property
    // that has an enum and a value in memory.
    if (typeProperty && typeProperty->propertyType == PropertyType::ByteProperty && typeProperty->enumType &&
        typeValue) {
        const std::vector<Name>& names = typeProperty->enumType->names;
        const uint8_t value = *typeValue;
        // A stored byte beyond the enum's names shows "?" instead of reading past the list.
        const std::string preview = value < names.size() ? names[value].toString() : "?";
        if (ImGui::BeginCombo(fire ? "Spark" : "Drop", preview.c_str())) {
            // The choice is stored in one byte, so the entries stop at index 255: 256 would wrap
            // round to 0. The value is written straight into the texture, without a command.
            for (size_t i = 0; i < names.size() && i < 256; ++i)
                if (ImGui::Selectable(names[i].toString().c_str(), i == value)) *typeValue = uint8_t(i);
            ImGui::EndCombo();
        }
        probeItem("Textures", fire ? "Spark" : "Drop");
    }
    // Stays 0 when the texture has no values or no such property. The bytes are copied because the
    // value comes as an untyped byte pointer.
    int32_t count = 0;
    if (const uint8_t* bytes = texture->values ? texture->propertyValue(Name(fire ? "NumSparks" : "NumDrops"), 0)
                                               : nullptr)
        std::memcpy(&count, bytes, sizeof count);
    ImGui::Text("%d %s, left paints, right erases", int(count), fire ? "sparks" : "drops");

    // At least 1 in both directions, as the width is a divisor in the height below.
    const float textureWidthTexels = float(std::max<std::uint32_t>(textureWidth(*texture), 1));
    const float textureHeightTexels = float(std::max<std::uint32_t>(textureHeight(*texture), 1));
    const float width = std::min(ImGui::GetContentRegionAvail().x, 256.0f);
    // Keeps the proportions of the texture: 64 by 128 texels in a panel 200 wide is drawn 200 by
    // 400. The width stops at 256.
    const float height = width * textureHeightTexels / textureWidthTexels;
    if (width <= 0.0f) return;
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    const ImVec2 end(corner.x + width, corner.y + height);
    ImDrawList* draw = ImGui::GetWindowDrawList();
    // The black ground is drawn first and stays visible when the texture cache has no record to
    // draw.
    draw->AddRectFilled(corner, end, IM_COL32(0, 0, 0, 255));
    if (const GLTextureRecord* record = textures().textureFor(texture))
        draw->AddImage(imageOf(record->glTexture), corner, end, ImVec2(0, 0), ImVec2(1, 1));
    // The image goes through the draw list and is no item of its own. This button lies over it to
    // take both mouse buttons and to give the hover test below something to ask about.
    ImGui::InvisibleButton("paint", ImVec2(width, height),
                           ImGuiButtonFlags_MouseButtonLeft | ImGuiButtonFlags_MouseButtonRight);
    probeItem("Textures", "Procedural Paint image");
    // Painting happens only while the mouse is over the image, so a stroke that leaves it pauses
    // until it returns.
    if (!ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem)) return;
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Scales from screen to texels: for a texture 64 wide drawn at 256, a mouse 100 to the right
    // of the corner gives 100 / 256 * 64 = 25.
    const auto x = std::int32_t((mouse.x - corner.x) / width * textureWidthTexels);
    const auto y = std::int32_t((mouse.y - corner.y) / height * textureHeightTexels);
    // Called on each hovered frame, with no button down as well, so the paint state also sees the
    // frames between strokes.
    paintProceduralTexture(x, y, ImGui::IsMouseDown(ImGuiMouseButton_Left), ImGui::IsMouseDown(ImGuiMouseButton_Right));
}

} // namespace vc::editor
