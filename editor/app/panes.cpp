// The pane records, their layout and drawing loop, the changes of kind, and
// the offscreen targets of the perspective panes.

#include "editor/app/editor.h"
#include "editor/app/panes.h"
#include "editor/panels/actor_selection.h"
#include "engine/core/object.h"
#include "engine/render/scene_renderer.h"
#include "engine/vm/field_access.h"
#include "engine/vm/offsets.h"

#include <epoxy/gl.h>

#include <utility>

namespace vc::editor {

// Splits an area into four panes, draws each with the state that belongs to it, and manages the
// OpenGL targets the perspective panes render into. A pane either shares the editor's view of its
// kind or keeps its own copy. Perspective code works on the editor's single camera and viewTarget,
// so swapPaneState exchanges a pane's state into those members before the work and back after it.
// Target creation and deletion go through one pair of functions, which keep running counts.
std::array<PaneRect, 4> paneRect(int32_t maximized, float x, float y, float width, float height) {
    std::array<PaneRect, 4> rects{};
    // The unsigned cast makes -1 a huge value, so a negative index means the four-way split. Index
    // 2 gives rects[2] the full area and leaves the others at zero size, which drawPanes skips.
    if (uint32_t(maximized) < 4) {
        rects[size_t(maximized)] = {ImVec2(x, y), ImVec2(width, height)};
        return rects;
    }
    const float w = width / 2, h = height / 2;
    rects[0] = {ImVec2(x, y), ImVec2(w, h)};
    rects[1] = {ImVec2(x + w, y), ImVec2(w, h)};
    rects[2] = {ImVec2(x, y + h), ImVec2(w, h)};
    rects[3] = {ImVec2(x + w, y + h), ImVec2(w, h)};
    return rects;
}

ViewTargetCounts& viewTargetCounts() {
    static ViewTargetCounts counts;
    return counts;
}

// Overwrites the names in target without deleting them, so anything it holds must be released
// first, as resizeViewTarget does. Needs a current GL context and leaves framebuffer 0 bound.
void createViewTarget(ViewTarget& target, int32_t width, int32_t height) {
    ViewTargetCounts& counts = viewTargetCounts();
    target.width = width;
    target.height = height;
    GLuint name = 0;
    glGenFramebuffers(1, &name);
    target.framebuffer = name;
    ++counts.framebuffersCreated;
    glBindFramebuffer(GL_FRAMEBUFFER, name);

    glGenTextures(1, &name);
    target.colorTexture = name;
    ++counts.texturesCreated;
    // The caller's 2D texture binding is kept and put back below.
    GLint previousTexture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps; with level 0 alone the texture would be
    // incomplete and could not be sampled properly.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, name, 0);
    glBindTexture(GL_TEXTURE_2D, GLuint(previousTexture));

    glGenRenderbuffers(1, &name);
    target.depthStencil = name;
    ++counts.renderbuffersCreated;
    glBindRenderbuffer(GL_RENDERBUFFER, name);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, name);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

void deleteViewTarget(ViewTarget& target) {
    // A zero framebuffer marks an empty target, which makes a repeated call harmless.
    if (target.framebuffer == 0) return;
    ViewTargetCounts& counts = viewTargetCounts();
    GLuint name = target.framebuffer;
    glDeleteFramebuffers(1, &name);
    ++counts.framebuffersDeleted;
    if (target.colorTexture != 0) {
        name = target.colorTexture;
        glDeleteTextures(1, &name);
        ++counts.texturesDeleted;
    }
    if (target.depthStencil != 0) {
        name = target.depthStencil;
        glDeleteRenderbuffers(1, &name);
        ++counts.renderbuffersDeleted;
    }
    // Width and height keep their old values, so a size match means nothing unless the framebuffer
    // is also nonzero.
    target.framebuffer = target.colorTexture = target.depthStencil = 0;
}

void beginPaneWindow(const std::string& title, ImVec2 corner, ImVec2 size) {
    ImGui::SetNextWindowPos(corner);
    ImGui::SetNextWindowSize(size);
    // Stays pushed until endPaneWindow, so the two calls must be paired whatever ImGui::Begin
    // returns.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin(title.c_str(), nullptr,
                 ImGuiWindowFlags_MenuBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse);
}

void endPaneWindow() {
    ImGui::End();
    ImGui::PopStyleVar();
}

void Editor::drawPanes(ImVec2 corner, ImVec2 size) {
    for (size_t i = 0; i < panes.size(); ++i) {
        // Drops last frame's rectangles under both kinds of key, so a pane that is not drawn now
        // leaves no stale one behind.
        paneRects.erase(kPaneKindWords[i]);
        paneRects.erase("pane" + std::to_string(i));
    }
    const std::array<PaneRect, 4> rects = paneRect(maximizedPane, corner.x, corner.y, size.x, size.y);
    for (size_t i = 0; i < panes.size(); ++i) {
        const PaneRect& rect = rects[i];
        if (!(rect.size.x > 0) || !(rect.size.y > 0)) continue;
        Pane& pane = panes[i];
        currentPane = int64_t(i);
        const std::string index = std::to_string(i);
        // The text after "##" keeps the window's identity when its kind changes.
        paneWindowTitle = std::string(kPaneKindNames[size_t(pane.kind)]) + "##pane" + index;
        // A sharing pane records its rectangle under its kind's word, any other under a key such
        // as "pane2". The copy at the end of the loop makes every drawn pane that recorded one
        // reachable by index too.
        paneRectKey = pane.sharedView ? std::string(kPaneKindWords[size_t(pane.kind)]) : "pane" + index;
        if (pane.kind == kPanePerspective) {
            // A pane with its own camera must not leave its rectangle in perspectiveViewRect, so
            // the earlier value is put back after drawing.
            const PaneRect sharedRect = perspectiveViewRect;
            swapPaneState(int32_t(i));
            currentRenderMode = pane.renderMode;
            perspectiveWindow(rect.pos, rect.size);
            // The second swap returns the target, and any camera movement made in the window, to
            // the pane.
            swapPaneState(int32_t(i));
            if (!pane.sharedView) perspectiveViewRect = sharedRect;
        } else {
            orthoWindow(pane.sharedView ? orthoViews[size_t(pane.kind)] : pane.view, rect.pos, rect.size);
        }
        const auto found = paneRects.find(paneRectKey);
        if (found != paneRects.end()) paneRects["pane" + index] = found->second;
    }
}

void Editor::setPaneKind(int32_t index, PaneKind kind) {
    Pane& pane = panes[size_t(index)];
    pane.kind = kind;
    // A pane shares only while its kind equals its own index. Pane 1 set to kind 3 gets a copy of
    // the current shared view and moves independently from then on.
    pane.sharedView = kind == index;
    if (pane.sharedView) return;
    if (kind == kPanePerspective) {
        pane.cameraLocation = cameraLocation;
        pane.cameraRotation = cameraRotation;
    } else {
        pane.view = orthoViews[size_t(kind)];
    }
}

// Its own inverse: a second call undoes the first. The target is exchanged even for a sharing
// pane, since each pane renders at its own size; the camera only for a pane that has its own.
void Editor::swapPaneState(int32_t index) {
    Pane& pane = panes[size_t(index)];
    std::swap(pane.target, viewTarget);
    if (pane.sharedView) return;
    std::swap(pane.cameraLocation, cameraLocation);
    std::swap(pane.cameraRotation, cameraRotation);
}

// Discards the separate pan, zoom or camera of panes that do not share. Sharing panes read the
// editor's views directly and need no copy.
void Editor::resetPaneViews() {
    for (size_t i = 0; i < panes.size(); ++i) {
        if (panes[i].sharedView) continue;
        // Copies the shared view again when the pane still does not share.
        setPaneKind(int32_t(i), panes[i].kind);
    }
}

void Editor::releasePaneTargets() {
    for (size_t i = 0; i < panes.size(); ++i) {
        // releaseViewTarget sees only viewTarget, so each pane's target is swapped in, emptied and
        // handed back.
        swapPaneState(int32_t(i));
        releaseViewTarget();
        swapPaneState(int32_t(i));
    }
}

void Editor::releaseViewTarget() {
    deleteViewTarget(viewTarget);
}

void Editor::resizeViewTarget(int32_t width, int32_t height) {
    // Called for every rendered scene, so the GL objects are rebuilt only when none exist or the
    // size differs.
    if (viewTarget.framebuffer != 0 && viewTarget.width == width && viewTarget.height == height) return;
    deleteViewTarget(viewTarget);
    createViewTarget(viewTarget, width, height);
}

void Editor::renderPerspectiveScene(int32_t width, int32_t height) {
    resizeViewTarget(width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, viewTarget.framebuffer);
    // Hidden sprites (lights, path nodes and the like) are shown in the editor.
    std::vector<UObject*> shown;
    // Clears bHidden for the length of this render on hidden actors with DrawType 1 and a texture,
    // and remembers exactly those.
    for (UObject* actor : actors) {
        if (!actor || !actor->values) continue;
        if (readBoolField(actor, offsets::Actor::bHidden) && readField<uint8_t>(actor, offsets::Actor::DrawType) == 1 &&
            readField<UObject*>(actor, offsets::Actor::Texture)) {
            writeBoolField(actor, offsets::Actor::bHidden, false);
            shown.push_back(actor);
        }
    }
    // Must follow the loop above, so that the list is made while the flags are cleared.
    const std::vector<UObject*> drawn = visibleActors(actors);
    if (onPerspectiveRender) onPerspectiveRender(drawn);
    if (sceneRenderer) {
        sceneRenderer->beginFrame(width, height);
        sceneRenderer->setRenderMode(currentRenderMode);
        sceneRenderer->render(level, drawn, cameraLocation, cameraRotation, nullptr, cameraFov);
        // The renderer serves all panes, so the mode goes back to 0 rather than carrying over to
        // its next user.
        sceneRenderer->setRenderMode(0);
        sceneRenderer->flushCanvas();
    }
    // Only the recorded actors are hidden again. Leaving before this point would keep the change
    // in the map's own actors.
    for (UObject* actor : shown)
        writeBoolField(actor, offsets::Actor::bHidden, true);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

} // namespace vc::editor
