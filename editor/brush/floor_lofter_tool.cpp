// "floor SUBVERB ...": the floor lofter's grid of heights, its height-map
// import and its build of the builder brush; and the "Floor Lofter" window
// with its side view of one vertex row.

#include "editor/brush/builder_tool_panels.h"
#include "editor/brush/argument_reader.h"

#include <algorithm>
#include <cctype>
#include <span>
#include <string>
#include <utility>

namespace vc::editor {
namespace {

// Limit per side for "floor new" only. The window's number fields are not limited themselves, so
// asking for 100 there still gives 32.
constexpr int32_t kMaxNewCells = 32;

ImU32 rgb(int red, int green, int blue) {
    return IM_COL32(red, green, blue, 255);
}

// The verb takes the file as one word: a name with a blank would arrive cut.
bool oneWord(const char* text) {
    if (!*text) return false;
    // isspace is undefined for negative values, which a plain char can hold for non-ASCII bytes,
    // hence the cast.
    for (; *text; ++text)
        if (std::isspace(static_cast<unsigned char>(*text))) return false;
    return true;
}

} // namespace

// Reads the subverb, then lets one branch read its own arguments in order and change floorGrid. A
// refused command returns false and puts the reason in statusText; the window's buttons come
// through here as well, so the range checks serve both.
bool BuilderToolPanels::floorCommand(const std::string& rest) {
    // Runs before any branch indexes heights or reversed by the grid's columns and rows.
    floorGrid.resize();
    ArgumentReader in(rest);
    const std::string verb = in.word();

    if (verb == "new") {
        const int32_t columns = in.number<int32_t>(4);
        const int32_t rows = in.number<int32_t>(4);
        const double cellSize = in.number(64.0);
        FloorGrid grid;
        // The lower bound guarantees at least one cell each way: 0 becomes 1, and 50 becomes 32.
        grid.columns = std::clamp(columns, 1, kMaxNewCells);
        grid.rows = std::clamp(rows, 1, kMaxNewCells);
        grid.cellSize = cellSize;
        // Scale and base depth carry over from the old grid; heights and reversed flags do not.
        grid.scale = floorGrid.scale;
        grid.baseDepth = floorGrid.baseDepth;
        grid.resize();
        floorGrid = std::move(grid);
        // The old row may lie past the end of a smaller new grid.
        floorRow = 0;
        return true;
    }
    if (verb == "height") {
        const int32_t column = in.number<int32_t>(-1);
        const int32_t row = in.number<int32_t>(-1);
        const double height = in.number(0.0);
        // Vertices outnumber cells by one each way, so an index equal to the count is valid: 4
        // columns have vertices 0 to 4. A -1 from the reader is refused here.
        if (column < 0 || column > floorGrid.columns || row < 0 || row > floorGrid.rows) {
            statusText = "no floor vertex there";
            return false;
        }
        floorGrid.height(column, row) = height;
        return true;
    }
    if (verb == "reverse") {
        const int32_t column = in.number<int32_t>(-1);
        const int32_t row = in.number<int32_t>(-1);
        // Cells end one earlier than vertices: 4 columns accept 0 to 3.
        if (column < 0 || column >= floorGrid.columns || row < 0 || row >= floorGrid.rows) {
            statusText = "no floor cell there";
            return false;
        }
        // Flags are stored row by row, one per cell: with 4 columns, column 2 of row 1 is entry 1
        // * 4 + 2 = 6.
        uint8_t& flag = floorGrid.reversed[size_t(row) * size_t(floorGrid.columns) + size_t(column)];
        flag = flag ? 0 : 1;
        return true;
    }
    if (verb == "base") {
        floorGrid.baseDepth = in.number(floorGrid.baseDepth);
        return true;
    }
    if (verb == "scale") {
        floorGrid.scale = in.number(floorGrid.scale);
        return true;
    }
    if (verb == "row") {
        // The upper bound is rows itself, since this picks a vertex row and not a cell row.
        floorRow = std::clamp(in.number(floorRow), 0, floorGrid.rows);
        return true;
    }
    if (verb == "heightmap") {
        const std::string file = in.word();
        const double factor = in.number(16.0);
        HeightMapImage image;
        std::string error;
        // The image is applied only after a successful read, so a failed one leaves the heights as
        // they were.
        if (!readHeightMap(file, image, &error)) {
            statusText = error;
            return false;
        }
        floorGrid.applyImage(image, factor);
        statusText = "applied height map " + file;
        return true;
    }
    // The callback fills the brush it is handed from the current grid, and the helper's result
    // becomes the verb's result.
    if (verb == "build")
        return runBuilderOnBuilderBrush("Floor Lofter", [&](UObject* brush, std::string& error) {
            return buildFloorBrush(floorGrid, brush, &error);
        });
    statusText = "unknown floor command " + verb;
    return false;
}

// Draws the window and handles its input in one pass. New, the reverse boxes, the height map and
// the build issue "floor" commands, while scale, base depth, level and dragged heights are written
// straight into the editor's state.
void BuilderToolPanels::drawFloorLofterWindow() {
    if (!floorLofterOpen) return;
    floorGrid.resize();
    ImGui::SetNextWindowSize(ImVec2(560, 440), ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowPos(ImVec2(760, 90), ImGuiCond_FirstUseEver);
    if (!ImGui::Begin("Floor Lofter", &floorLofterOpen)) {
        // ImGui wants End after every Begin, even when Begin returns false for a collapsed window.
        ImGui::End();
        return;
    }
    constexpr const char* kWindow = "Floor Lofter";

    ImGui::SetNextItemWidth(80);
    ImGui::InputInt("Grid X", &floorNewColumns, 1, 100);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80);
    ImGui::InputInt("Grid Y", &floorNewRows, 1, 100);
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80);
    ImGui::InputInt("Cell Size", &floorNewCellSize, 0, 100);
    ImGui::SameLine();
    if (ImGui::Button("New"))
        command("floor new " + std::to_string(floorNewColumns) + " " + std::to_string(floorNewRows) + " " +
                std::to_string(floorNewCellSize));
    probeItem(kWindow, "New");

    ImGui::SetNextItemWidth(80);
    ImGui::InputDouble("Render Scale", &floorGrid.scale, 0, 0, "%.6f");
    ImGui::SameLine();
    ImGui::SetNextItemWidth(80);
    ImGui::InputDouble("Base Depth", &floorGrid.baseDepth, 0, 0, "%.6f");

    ImGui::SetNextItemWidth(200);
    ImGui::SliderInt("Level", &floorRow, 0, floorGrid.rows, "%d");
    // A slider accepts typed values outside its range on Ctrl+click, and the row is used as an
    // index below.
    floorRow = std::clamp(floorRow, 0, floorGrid.rows);

    // The last vertex row has no cells above it: with 4 rows, level 4 would read past the end of
    // the flags.
    if (floorRow < floorGrid.rows) {
        ImGui::TextUnformatted("Reverse triangles:");
        probeItem(kWindow, "Reverse triangles:");
        for (int32_t c = 0; c < floorGrid.columns; ++c) {
            ImGui::SameLine();
            // All boxes share one label, so the column number is what gives each its own
            // identifier.
            ImGui::PushID(c);
            bool ticked = floorGrid.reversed[size_t(floorRow) * size_t(floorGrid.columns) + size_t(c)] != 0;
            // The verb toggles the flag; the box only asks for it.
            if (ImGui::Checkbox("##reverse", &ticked))
                command("floor reverse " + std::to_string(c) + " " + std::to_string(floorRow));
            probeItem(kWindow, "reverse " + std::to_string(c));
            ImGui::PopID();
        }
    }

    ImGui::SetNextItemWidth(260);
    ImGui::InputText("##floorImage", floorImagePath.data(), floorImagePath.size());
    probeItem(kWindow, "##floorImage");
    ImGui::SameLine();
    ImGui::BeginDisabled(!oneWord(floorImagePath.data()));
    if (ImGui::Button("Get Height Map")) command("floor heightmap " + std::string(floorImagePath.data()) + " 16");
    ImGui::EndDisabled();
    probeItem(kWindow, "Get Height Map");
    ImGui::SameLine();
    if (ImGui::Button("Build")) command("floor build");
    probeItem(kWindow, "Build");

    // The profile canvas: the vertex row floorRow seen from the side.
    // Commands above may have changed the grid: the canvas works on it as it is now.
    floorGrid.resize();
    floorRow = std::clamp(floorRow, 0, floorGrid.rows);
    const ImVec2 corner = ImGui::GetCursorScreenPos();
    const ImVec2 avail = ImGui::GetContentRegionAvail();
    // The minimum keeps the canvas usable in a tiny window and never hands InvisibleButton a zero
    // size, which ImGui rejects.
    const ImVec2 size(std::max(avail.x, 64.0f), std::max(avail.y, 64.0f));
    ImGui::InvisibleButton("floorCanvas", size, ImGuiButtonFlags_MouseButtonLeft);
    probeItem(kWindow, "floorCanvas");
    const bool hovered = ImGui::IsItemHovered();
    const ImVec2 centre(corner.x + size.x / 2, corner.y + size.y / 2);
    const ImVec2 far(corner.x + size.x, corner.y + size.y);
    const FloorProfileMapping mapping(size.x, centre, floorGrid.cellSize, floorGrid.columns);
    // Each vertex row holds columns + 1 heights: with 4 columns, row 2 starts at entry 10.
    const size_t rowStart = size_t(floorRow) * size_t(floorGrid.columns + 1);
    // A view into the grid, not a copy: writing through it during a drag edits floorGrid. It must
    // not outlive a resize of heights.
    const std::span<double> row(floorGrid.heights.data() + rowStart, size_t(floorGrid.columns) + 1);

    ImDrawList* draw = ImGui::GetWindowDrawList();
    draw->PushClipRect(corner, far, true);
    draw->AddRectFilled(corner, far, rgb(24, 24, 28));
    // The base depth counts downwards, so a depth of 64 is drawn at height -64.
    const float base = mapping.heightY(-floorGrid.baseDepth);
    draw->AddLine(ImVec2(corner.x, base), ImVec2(far.x, base), rgb(200, 120, 60), 1.5f);
    draw->AddLine(ImVec2(corner.x, centre.y), ImVec2(far.x, centre.y), rgb(60, 60, 72), 1);
    for (int32_t c = 0; c <= floorGrid.columns; ++c) {
        const ImVec2 at(mapping.vertexX(c), mapping.heightY(row[size_t(c)]));
        draw->AddLine(ImVec2(at.x, base), at, rgb(70, 70, 84), 1);
        // The last vertex has no right neighbour to join.
        if (c < floorGrid.columns)
            draw->AddLine(at, ImVec2(mapping.vertexX(c + 1), mapping.heightY(row[size_t(c) + 1])),
                          rgb(220, 220, 220), 1.5f);
        draw->AddRectFilled(ImVec2(at.x - 3, at.y - 3), ImVec2(at.x + 3, at.y + 3),
                            c == floorDragVertex ? rgb(255, 220, 80) : rgb(120, 200, 255));
    }
    draw->PopClipRect();

    const ImVec2 mouse = ImGui::GetIO().MousePos;
    // Only the press must be over the canvas; the drag goes on when the mouse leaves it.
    if (hovered && ImGui::IsMouseClicked(ImGuiMouseButton_Left))
        floorDragVertex = hitFloorProfileVertex(mapping, row, mouse);
    // The grid can shrink during a drag, and a stale index would write outside the row.
    if (floorDragVertex > floorGrid.columns) floorDragVertex = -1;
    // Takes the height under the mouse rather than adding movement. The canvas is already drawn,
    // so the change shows in the next frame.
    if (floorDragVertex >= 0 && ImGui::IsMouseDown(ImGuiMouseButton_Left))
        row[size_t(floorDragVertex)] = mapping.heightAt(mouse.y);
    if (!ImGui::IsMouseDown(ImGuiMouseButton_Left)) floorDragVertex = -1;
    ImGui::End();
}

} // namespace vc::editor
