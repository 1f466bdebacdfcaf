/*
 * Fetches a suggestion page and appends its phrases to the table, going through the security image
 * first if the page asks for one. One page buffer carries the state: each answer's reply replaces
 * it, and the loop looks at it again. After every wait the flow and the table are checked, since
 * either may have gone meanwhile.
 */
#include "SuggestionCommand.h"

#include "FetchFlow.h"
#include "KeywordTableModel.h"
#include "PendingMessages.h"
#include "Suggestions.h"

#include <QPointer>

QCoro::Task<> gatherKeywords(FetchFlow &fetch, KeywordTableModel &table, QByteArray mainKeyword,
    SuggestionQuestions questions, std::function<void()> rowAdded)
{
    const QPointer<FetchFlow> flow(&fetch);
    const QPointer<KeywordTableModel> items(&table);
    QByteArray page;
    const bool fetched = co_await flow->fetchPage(
        suggestionAddress(flow->settings().hosts.suggestion, mainKeyword), page);
    if (!flow || !items || !fetched)
        co_return;
    for (;;) {
        if (!asksForSecurityImage(page)) {
            appendSuggestions(page, *items, rowAdded);
            co_return;
        }
        // A question is asked from the event loop, not from inside the signal
        // that resumed this command.
        co_await processPendingMessages();
        if (!flow || !items)
            co_return;
        // Taken from the page before the next fetch overwrites it; both values go back with the
        // typed answer.
        const SecurityImagePage values = readSecurityImagePage(page);
        // An empty optional ends the command, while an empty text is still sent as an answer.
        const std::optional<QByteArray> answer = co_await questions.securityImageAnswer(page);
        if (!flow || !items || !answer)
            co_return;

        // After a failed request the page is empty and nothing is added.
        co_await flow->fetchPage(answerAddress(flow->settings().hosts.suggestion, *answer,
                                     values.RandomValue, values.SeedValue),
            page);
        if (!flow || !items)
            co_return;
        if (asksForSecurityImage(page)) {
            co_await processPendingMessages();
            if (!flow || !items)
                co_return;
            // On yes the loop starts over with the page just received, so the next question is
            // about its image and not the earlier one.
            const bool again = co_await questions.confirm(
                QStringLiteral("Wrong password. Do you want try again?"));
            if (!flow || !items || !again)
                co_return;
        }
    }
}
