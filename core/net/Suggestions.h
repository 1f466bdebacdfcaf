#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <functional>

class KeywordTableModel;

// The keyword suggestion service: the addresses the program asks it, the
// security image page it may answer with, and its result table.

// The text by which a page asks for the characters of a security image
// (matched with exactly this letter case).
inline constexpr QByteArrayView SecurityImagePrompt = "Please enter the characters in the image";

bool asksForSecurityImage(QByteArrayView page);

// "http://" + host + "/?seed=" + main keyword + the fixed query, the keyword
// form-encoded.
QByteArray suggestionAddress(QByteArrayView host, QByteArrayView mainKeyword);

// "http://" + host + "/keyword-suggestion-tool.html?password=" + answer +
// "&random=" + random + "&seed=" + seed, each value form-encoded.
QByteArray answerAddress(
    QByteArrayView host, QByteArrayView answer, QByteArrayView random, QByteArrayView seed);

// What a security image page carries: its hidden random and seed values and
// the image's address ("&amp;" turned into "&"). The three are cut one after
// another along the page, so each is looked for after the one before.
struct SecurityImagePage
{
    QByteArray RandomValue;
    QByteArray SeedValue;
    QByteArray ImageUrl;
};

SecurityImagePage readSecurityImagePage(const QByteArray &page);

// Appends one row per phrase of a result page (phrase, search count), after
// the rows already there, and calls `rowAdded` after each. Reading stops at
// the first row whose count cell is empty. Returns how many rows were added.
int appendSuggestions(
    const QByteArray &page, KeywordTableModel &table, const std::function<void()> &rowAdded);
