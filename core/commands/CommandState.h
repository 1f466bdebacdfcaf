#pragma once

// Which network command is under way. One at a time: while one runs, the
// other cannot start.
enum class CommandState {
    None,
    GatheringKeywords,
    GatheringData,
    Stopping, // a Gather Data run told to stop (or done) that has not yet returned
};
