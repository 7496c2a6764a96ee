#pragma once
// The look of the editor's bars (the refine bar's tint, the format bar's capsule, segments and
// menus), as one style sheet for the display. Main thread only.

namespace kestovar::editor {

/// Puts the editor's style sheet on the default display, once; every bar calls it when built.
void useEditorStyle();

}  // namespace kestovar::editor
