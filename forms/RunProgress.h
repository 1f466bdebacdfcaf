#pragma once

#include "GatherDataRun.h"

#include <QTimer>

class KeywordTableView;
class TaskbarProgress;

// How far a Gather Data run is, told without changing a cell: the row being
// fetched is marked and kept in view, and the task bar entry shows the rows
// done of the rows the run visits. Both go at the end of the run and at once
// on Stop. The mark moves at most four times a second: rows that go by
// faster are not each painted and scrolled to (each move that scrolls the
// table paints every visible cell).
class RunProgress
{
public:
    RunProgress(KeywordTableView &view, TaskbarProgress &taskbar);

    // A run over `rows` rows begins: the hooks that follow it.
    GatherDataHooks start(int rows);
    // The run ends or is stopped: the mark and the task bar's figure go, and
    // what the run still reports is not shown.
    void end();
    bool running() const { return m_running; }

private:
    void reached(int row);
    void rowDone();
    void showMark();

    KeywordTableView &m_view;
    TaskbarProgress &m_taskbar;
    bool m_running = false;
    int m_rows = 0;
    int m_reached = 0;
    int m_done = 0;
    int m_markRow = -1;
    QTimer m_frame; // the mark's next move
};
