#pragma once

// What must hold of the script colouring for any class source: the line
// index matches the text, every line's runs cover it in order and within its
// bounds, a line starts in a comment exactly when the one before ended in one,
// and the view geometry stays inside the text.

#include "editor/workspace/script_colouring.h"

#include <cstdlib>
#include <string>

inline void checkScriptColouring(const std::string& text) {
    // The text field's form of any bytes gives the same bytes back.
    if (vc::editor::bytesFromFieldText(vc::editor::fieldTextFromBytes(text)) != text) std::abort();
    vc::editor::ScriptBuffer buffer;
    buffer.text = text;
    buffer.rebuildLineIndex([](std::string_view line) { return float(line.size()) * 7.0f; });
    if (buffer.lineStarts.empty() || buffer.lineStarts[0] != 0 ||
        buffer.lineInComment.size() != buffer.lineStarts.size())
        std::abort();
    bool inComment = false;
    for (size_t i = 0; i < buffer.lineCount(); ++i) {
        if (buffer.lineStarts[i] > text.size() || (i > 0 && text[buffer.lineStarts[i] - 1] != '\n')) std::abort();
        if ((buffer.lineInComment[i] != 0) != inComment) std::abort();
        const std::string_view line = buffer.line(i);
        if (line.find('\n') != std::string_view::npos || float(line.size()) * 7.0f > buffer.widestLine) std::abort();
        size_t at = 0;
        for (const vc::editor::TokenRun& run : vc::editor::scriptLineRuns(line, inComment, &inComment)) {
            if (run.start != at || run.end <= run.start || run.end > line.size()) std::abort();
            at = run.end;
        }
        if (at != line.size()) std::abort();
    }
    for (float scroll : {-50.0f, 0.0f, 130.0f, 1e9f}) {
        const vc::editor::VisibleLines lines =
            vc::editor::visibleLines(scroll, 3.0f, 13.0f, 400.0f, buffer.lineCount());
        if (lines.first > lines.end || lines.end > buffer.lineCount()) std::abort();
    }
    for (int32_t line : {1, 2, int32_t(buffer.lineCount()), int32_t(buffer.lineCount()) + 5}) {
        buffer.requestedLine = line;
        const int32_t position = vc::editor::requestedLinePosition(buffer, int32_t(text.size()));
        if (position < 0 || size_t(position) > text.size()) std::abort();
    }
}
