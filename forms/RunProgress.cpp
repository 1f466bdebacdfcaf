#include "RunProgress.h"

#include "KeywordTableView.h"
#include "TaskbarProgress.h"

#include <algorithm>

RunProgress::RunProgress(KeywordTableView &view, TaskbarProgress &taskbar)
    : m_view(view)
    , m_taskbar(taskbar)
{
    m_frame.setSingleShot(true);
    m_frame.setInterval(250);
    QObject::connect(&m_frame, &QTimer::timeout, &m_frame, [this] { showMark(); });
}

GatherDataHooks RunProgress::start(int rows)
{
    m_running = rows > 0;
    m_rows = rows;
    m_reached = 0;
    m_done = 0;
    if (m_running)
        m_taskbar.setProgress(0, m_rows);
    GatherDataHooks hooks;
    hooks.visitsRow = [this](int row) {
        reached(row);
        return true;
    };
    hooks.rowDone = [this] { rowDone(); };
    return hooks;
}

void RunProgress::reached(int row)
{
    if (!m_running)
        return;
    // The rows before this one are behind the run, whether or not each gave
    // all its figures (a row deleted meanwhile gives none).
    m_done = std::max(m_done, m_reached);
    ++m_reached;
    m_markRow = row;
    // The first row is marked at once, later ones at the next move.
    if (m_reached == 1)
        showMark();
    else if (!m_frame.isActive())
        m_frame.start();
    m_taskbar.setProgress(m_done, m_rows);
}

void RunProgress::rowDone()
{
    if (!m_running)
        return;
    m_done = std::max(m_done, m_reached);
    m_taskbar.setProgress(m_done, m_rows);
}

void RunProgress::showMark()
{
    if (m_running)
        m_view.setActiveRow(m_markRow);
}

void RunProgress::end()
{
    m_running = false;
    m_frame.stop();
    m_markRow = -1;
    m_view.setActiveRow(-1);
    m_taskbar.clear();
}
