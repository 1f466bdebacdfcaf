#pragma once

class QWidget;

// What the program asks of the window manager beyond Qt's window flags.
namespace WindowManagerHints {

// The Motif hints every X11 window manager reads, as the message box asks
// for them: a border and a title, no title-bar buttons (no menu, minimise,
// maximise or close), and moving as the only function.
enum : unsigned {
    FunctionsHint = 1u << 0,
    DecorationsHint = 1u << 1,
    FunctionAll = 1u << 0,
    FunctionResize = 1u << 1,
    FunctionMove = 1u << 2,
    FunctionMinimize = 1u << 3,
    FunctionMaximize = 1u << 4,
    FunctionClose = 1u << 5,
    DecorationAll = 1u << 0,
    DecorationBorder = 1u << 1,
    DecorationResizeHandle = 1u << 2,
    DecorationTitle = 1u << 3,
    DecorationMenu = 1u << 4,
    DecorationMinimize = 1u << 5,
    DecorationMaximize = 1u << 6,
};

// Asks for a title bar without buttons on the top-level `window`, whose
// native window must exist. Qt's flags can ask for the title without the
// buttons only through the functions hint; this sets the decorations hint
// too. Does nothing where the display is not X11.
void askForTitleWithoutButtons(QWidget *window);

} // namespace WindowManagerHints
