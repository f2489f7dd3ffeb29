// The verbs between the surface selection and the editor's textures:
// texprops, texusers, findtexture and texgroup.

#include "editor/geometry/poly.h"
#include "editor/panels/content_panels.h"
#include "editor/panels/surface_selection.h"
#include "editor/panels/texture_browser.h"
#include "engine/core/object.h"
#include "engine/resources/resource_classes.h"

#include <algorithm>

namespace vc::editor {

// A verb other than the first three is handled as texgroup, so the caller has to pass only verbs
// meant for this method. False means the verb could not act.
bool ContentPanels::textureCommand(const std::string& verb, const std::string& rest) {
    if (verb == "texprops") {
        // A texture named in rest is chosen through the texture command first, and its failure
        // leaves the properties window as it was.
        if (!rest.empty() && !command("texture " + rest)) return false;
        if (!currentTexture) return false;
        texturePropertiesTexture = currentTexture;
        texturePropertiesOpen = true;
        return true;
    }
    if (verb == "texusers") {
        if (!level || !level->model || !currentTexture) return false;
        // The result replaces the old selection, it is not added to it.
        selectedSurfaces = surfacesUsingTexture(*level->model, currentTexture);
        statusText = "selected " + std::to_string(selectedSurfaces.size()) + " surfaces using " +
                     currentTexture->name.toString();
        return true;
    }
    if (verb == "findtexture") {
        // Indices the model no longer has are no selection.
        const SurfaceSet selected = level && level->model ? surfacesOfModel(*level->model, selectedSurfaces)
                                                          : SurfaceSet{};
        if (selected.empty()) return false;
        // Only the first selected surface counts. The cast gives null both for a surface without a
        // texture and for one whose texture is of another class.
        auto* texture = dynamic_cast<UTexture*>(level->model->surfaces[size_t(*selected.begin())].texture);
        if (!texture) {
            statusText = "surface has no texture";
            return false;
        }
        const std::string package = texture->outermost()->name.toString();
        // The package goes first because texgroup looks its path up in textureGroups.
        if (package != texturePackage) textureList(package);
        command("texgroup " + objectGroupPath(texture));
        currentTexture = texture;
        setCurrentTexture(texture);
        scrollToCurrentTexture = true;
        browserTabRequest = "textures";
        statusText = "found " + texture->pathName();
        return true;
    }
    // texgroup
    const std::string path = rest == "(none)" ? std::string() : rest;
    const auto found = std::find(textureGroups.begin(), textureGroups.end(), path);
    // With groups "" and "Walls", "Walls" gives 1 and "(none)" gives 0, while "(all)" or an
    // unlisted name gives -1, which shows every group.
    textureGroupIndex =
        found == textureGroups.end() || rest == "(all)" ? -1 : std::int32_t(found - textureGroups.begin());
    return true;
}

} // namespace vc::editor
