#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>

#include <chrono>

namespace tarvello::services {

// Security image challenges, keyed by their random value. The image is
// fetched by one client (the program's image view) and the answer sent by
// another (its page fetcher), so nothing but the random value ties them.
// A challenge is good for one answer and expires; a right answer earns a pass
// that lets the client skip the check for a while.
class CaptchaStore
{
public:
    struct Challenge
    {
        QByteArray answer;
        QByteArray seed;
        QDateTime expires;
    };

    enum class Verdict { Right, Wrong, Unknown };

    explicit CaptchaStore(std::chrono::seconds challengeLife = std::chrono::minutes(10),
        std::chrono::seconds passLife = std::chrono::hours(1), int capacity = 2000);

    // A new challenge for the seed; returns its random value.
    QByteArray create(const QByteArray &seed);
    // The challenge of a random value, if it is still open.
    const Challenge *find(const QByteArray &random);
    // Checks an answer (ASCII letters in any case, blanks around it ignored)
    // and closes the challenge whatever the outcome. *seed receives the seed
    // the challenge was made for.
    Verdict check(const QByteArray &random, const QByteArray &answer, QByteArray *seed);

    QByteArray issuePass();
    bool hasPass(const QByteArray &token);

    // For tests in the same process: the characters the image of an open
    // challenge shows, or an empty array.
    QByteArray answerFor(const QByteArray &random);

private:
    void prune();

    std::chrono::seconds m_challengeLife;
    std::chrono::seconds m_passLife;
    int m_capacity;
    QHash<QByteArray, Challenge> m_challenges;
    QHash<QByteArray, QDateTime> m_passes;
};

// Draws the characters as a distorted PNG image. The same text and random
// value always give the same picture, so a reload shows what was shown.
QByteArray captchaPng(const QByteArray &text, const QByteArray &random);

} // namespace tarvello::services
