#pragma once

#include <QByteArray>
#include <QString>
#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class FetchFlow;
class KeywordTableModel;

// The questions Gather Keywords asks the user, put by whichever front end
// runs it (dialogs in the window, prompts on a terminal, scripts in tests).
struct SuggestionQuestions
{
    // Shows the security image of a suggestion page (its text is `page`) and
    // gives back the characters typed, whatever the answer was closed with.
    // Empty optional: nobody is left to answer, and the command ends.
    std::function<QCoro::Task<std::optional<QByteArray>>(QByteArray page)> securityImageAnswer;
    // Asks `question` ("Wrong password. Do you want try again?"); true to try
    // again.
    std::function<QCoro::Task<bool>(QString question)> confirm;
};

// Gather Keywords: asks the suggestion service for `mainKeyword`, answers its
// security image as long as it asks for one and the user wants to, and
// appends the phrases of the result page to `table`, calling `rowAdded` after
// each row. Ends quietly when the fetch fails or the flow or table goes away.
QCoro::Task<> gatherKeywords(FetchFlow &fetch, KeywordTableModel &table, QByteArray mainKeyword,
    SuggestionQuestions questions, std::function<void()> rowAdded);
