/*
 * Makes picture challenges that take one answer, and passes that expire, and draws the picture.
 * create stores a random answer under a random key, captchaPng paints a text from stroke glyphs,
 * and check compares a reply and removes its challenge. Issuing a pass after a right answer is
 * left to the caller: check does not do it. Both tables live in memory, and prune makes room in
 * them before each insert.
 */
#include "Captcha.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QRandomGenerator>

#include <cmath>
#include <vector>

namespace tarvello::services {

namespace {

// Characters that cannot be mistaken for one another once distorted.
constexpr char alphabet[] = "ACDEFHJKLMNPRTUVWXY367";
constexpr int answerLength = 5;

// The result is hex, two characters per byte, so 8 bytes give 16 characters. The bytes come from
// the system generator, unlike the seeded one in captchaPng.
QByteArray randomToken(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char &c : raw)
        c = char(QRandomGenerator::system()->bounded(256));
    return raw.toHex();
}

// A small stroke font on a 4 by 6 grid: each glyph is a list of polylines,
// so no font file is needed to draw the image.
using Stroke = std::vector<QPointF>;
using Glyph = std::vector<Stroke>;

// y grows downwards: A starts bottom left at (0, 6) and peaks at (2, 0). Each character of the
// alphabet needs a case here, in upper case; any other character yields no strokes and leaves its
// cell empty.
Glyph glyphFor(char c)
{
    switch (c) {
    case 'A':
        return {{{0, 6}, {2, 0}, {4, 6}}, {{0.9, 3.6}, {3.1, 3.6}}};
    case 'C':
        return {{{4, 1}, {3, 0}, {1, 0}, {0, 1}, {0, 5}, {1, 6}, {3, 6}, {4, 5}}};
    case 'D':
        return {{{0, 0}, {0, 6}, {2.5, 6}, {4, 4.5}, {4, 1.5}, {2.5, 0}, {0, 0}}};
    case 'E':
        return {{{4, 0}, {0, 0}, {0, 6}, {4, 6}}, {{0, 3}, {3, 3}}};
    case 'F':
        return {{{4, 0}, {0, 0}, {0, 6}}, {{0, 3}, {3, 3}}};
    case 'H':
        return {{{0, 0}, {0, 6}}, {{4, 0}, {4, 6}}, {{0, 3}, {4, 3}}};
    case 'J':
        return {{{4, 0}, {4, 5}, {3, 6}, {1, 6}, {0, 5}}};
    case 'K':
        return {{{0, 0}, {0, 6}}, {{4, 0}, {0, 3.5}}, {{1.2, 2.7}, {4, 6}}};
    case 'L':
        return {{{0, 0}, {0, 6}, {4, 6}}};
    case 'M':
        return {{{0, 6}, {0, 0}, {2, 3}, {4, 0}, {4, 6}}};
    case 'N':
        return {{{0, 6}, {0, 0}, {4, 6}, {4, 0}}};
    case 'P':
        return {{{0, 6}, {0, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {0, 3}}};
    case 'R':
        return {{{0, 6}, {0, 0}, {3, 0}, {4, 1}, {4, 2}, {3, 3}, {0, 3}}, {{2, 3}, {4, 6}}};
    case 'T':
        return {{{0, 0}, {4, 0}}, {{2, 0}, {2, 6}}};
    case 'U':
        return {{{0, 0}, {0, 5}, {1, 6}, {3, 6}, {4, 5}, {4, 0}}};
    case 'V':
        return {{{0, 0}, {2, 6}, {4, 0}}};
    case 'W':
        return {{{0, 0}, {1, 6}, {2, 2}, {3, 6}, {4, 0}}};
    case 'X':
        return {{{0, 0}, {4, 6}}, {{4, 0}, {0, 6}}};
    case 'Y':
        return {{{0, 0}, {2, 3}, {4, 0}}, {{2, 3}, {2, 6}}};
    case '3':
        return {{{0, 0}, {4, 0}, {2, 2.5}, {3, 2.5}, {4, 3.5}, {4, 5}, {3, 6}, {1, 6}, {0, 5}}};
    case '6':
        return {
            {{3.5, 0}, {1, 0}, {0, 1.5}, {0, 5}, {1, 6}, {3, 6}, {4, 5}, {4, 4}, {3, 3}, {0, 3}}};
    case '7':
        return {{{0, 0}, {4, 0}, {1.5, 6}}};
    default:
        return {};
    }
}

} // namespace

CaptchaStore::CaptchaStore(
    std::chrono::seconds challengeLife, std::chrono::seconds passLife, int capacity)
    : m_challengeLife(challengeLife)
    , m_passLife(passLife)
    , m_capacity(capacity)
{ }

// Runs before an insert, so that both tables have room for one more entry. An entry is over at the
// very instant of its expiry, the same bound find and hasPass use.
void CaptchaStore::prune()
{
    const QDateTime now = QDateTime::currentDateTimeUtc();
    m_challenges.removeIf([&](const auto &it) { return it.value().expires <= now; });
    m_passes.removeIf([&](const auto &it) { return it.value() <= now; });
    // Still full: drop the challenges closest to expiry.
    while (m_challenges.size() >= m_capacity) {
        auto oldest = m_challenges.begin();
        for (auto it = m_challenges.begin(); it != m_challenges.end(); ++it) {
            if (it.value().expires < oldest.value().expires)
                oldest = it;
        }
        m_challenges.erase(oldest);
    }
    // Passes have the same limit, but QHash keeps no order, so which one is dropped is arbitrary.
    while (m_passes.size() >= m_capacity)
        m_passes.erase(m_passes.begin());
}

QByteArray CaptchaStore::create(const QByteArray &seed)
{
    prune();
    QByteArray answer;
    // sizeof counts the closing zero byte, hence the minus one: bounded(22) gives 0 to 21, one
    // index for each of the 22 characters.
    for (int i = 0; i < answerLength; ++i)
        answer.append(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
    const QByteArray random = randomToken(8);
    m_challenges.insert(
        random, {answer, seed, QDateTime::currentDateTimeUtc().addSecs(m_challengeLife.count())});
    return random;
}

// The pointer leads into the hash, so use it before the next insert or removal. An expired
// challenge counts as absent even while prune has not yet removed it.
const CaptchaStore::Challenge *CaptchaStore::find(const QByteArray &random)
{
    const auto it = m_challenges.constFind(random);
    if (it == m_challenges.constEnd() || it->expires <= QDateTime::currentDateTimeUtc())
        return nullptr;
    return &it.value();
}

CaptchaStore::Verdict CaptchaStore::check(
    const QByteArray &random, const QByteArray &answer, QByteArray *seed)
{
    const Challenge *challenge = find(random);
    if (!challenge) {
        m_challenges.remove(random);
        return Verdict::Unknown;
    }
    // The stored answer is upper case already, so only the reply is folded: "k7wma" matches K7WMA.
    const bool right = answer.trimmed().toUpper() == challenge->answer;
    if (seed)
        *seed = challenge->seed;
    // Only now, since challenge points into the table and its answer and seed are read above. A
    // wrong answer uses the challenge up too, so a second try needs a new one.
    m_challenges.remove(random);
    return right ? Verdict::Right : Verdict::Wrong;
}

QByteArray CaptchaStore::issuePass()
{
    prune();
    const QByteArray token = randomToken(16);
    m_passes.insert(token, QDateTime::currentDateTimeUtc().addSecs(m_passLife.count()));
    return token;
}

// Looking a pass up neither uses it up nor extends it; it serves until its time runs out or prune
// drops it.
bool CaptchaStore::hasPass(const QByteArray &token)
{
    const auto it = m_passes.constFind(token);
    return !token.isEmpty() && it != m_passes.constEnd()
        && it.value() > QDateTime::currentDateTimeUtc();
}

QByteArray CaptchaStore::answerFor(const QByteArray &random)
{
    const Challenge *challenge = find(random);
    return challenge ? challenge->answer : QByteArray();
}

QByteArray captchaPng(const QByteArray &text, const QByteArray &random)
{
    constexpr int width = 200;
    constexpr int height = 70;
    // qHash without a seed argument uses 0, so equal inputs start the same sequence. Each random
    // figure below comes from this one generator, so adding or moving a draw changes those after
    // it.
    QRandomGenerator rng(qHash(random) ^ qHash(text));
    const auto uniform
        = [&](double low, double high) { return low + rng.generateDouble() * (high - low); };

    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(238, 242, 232));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    // Background clutter: faint arcs and dots.
    for (int i = 0; i < 6; ++i) {
        painter.setPen(QPen(
            QColor(int(uniform(150, 210)), int(uniform(150, 210)), int(uniform(150, 210))), 1.2));
        QPainterPath arc;
        arc.moveTo(uniform(0, width), uniform(0, height));
        arc.cubicTo(uniform(0, width), uniform(0, height), uniform(0, width), uniform(0, height),
            uniform(0, width), uniform(0, height));
        painter.drawPath(arc);
    }
    for (int i = 0; i < 140; ++i) {
        painter.setPen(
            QPen(QColor(int(uniform(90, 200)), int(uniform(90, 200)), int(uniform(90, 200))), 1.5));
        painter.drawPoint(QPointF(uniform(0, width), uniform(0, height)));
    }

    // The characters: each scaled, sheared, turned and moved a little, its
    // strokes bent by a shared wave.
    const double phase = uniform(0, 6.28);
    // Ten pixels stay free at each side: five characters get (200 - 20) / 5 = 36 each. qMax keeps
    // an empty text from dividing by zero.
    const double cell = double(width - 20) / qMax<qsizetype>(1, text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const Glyph glyph = glyphFor(text[i]);
        const double scale = uniform(5.0, 6.0);
        const double angle = uniform(-0.3, 0.3);
        const double shear = uniform(-0.25, 0.25);
        // Centred in its cell, then moved a little; the glyph is 4 by 6 units.
        const QPointF origin(10 + cell * double(i) + (cell - 4 * scale) / 2 + uniform(-3, 3),
            (height - 6 * scale) / 2 + uniform(-5, 5));
        painter.setPen(
            QPen(QColor(int(uniform(20, 90)), int(uniform(20, 90)), int(uniform(60, 140))),
                uniform(2.6, 3.6), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        for (const Stroke &stroke : glyph) {
            QPainterPath path;
            for (size_t p = 0; p < stroke.size(); ++p) {
                // Measured from the glyph's middle, (2, 3), so that shear and turn leave the
                // centre in place; 2 * scale and 3 * scale below shift it back. The peak of A, (2,
                // 0), becomes (0, -3).
                const double gx = stroke[p].x() - 2.0;
                const double gy = stroke[p].y() - 3.0;
                double x = (gx + shear * gy) * scale;
                double y = gy * scale;
                const double rx = x * std::cos(angle) - y * std::sin(angle);
                const double ry = x * std::sin(angle) + y * std::cos(angle);
                // The wave moves y by up to 3 pixels according to x and repeats about every 107
                // pixels (17 times 2 pi). The characters share its phase, so it runs on through
                // the text.
                const QPointF point(origin.x() + 2 * scale + rx,
                    origin.y() + 3 * scale + ry + 3.0 * std::sin(phase + (origin.x() + rx) / 17.0));
                if (p == 0)
                    path.moveTo(point);
                else
                    path.lineTo(point);
            }
            painter.drawPath(path);
        }
    }

    // Two lines across the text.
    for (int i = 0; i < 2; ++i) {
        painter.setPen(QPen(QColor(60, 70, 110), 1.6));
        QPainterPath line;
        line.moveTo(0, uniform(15, height - 15));
        line.cubicTo(width / 3.0, uniform(0, height), 2 * width / 3.0, uniform(0, height), width,
            uniform(15, height - 15));
        painter.drawPath(line);
    }
    // Painting must be finished before the image is saved, while the painter object itself lives
    // on to the end of the function.
    painter.end();

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

} // namespace tarvello::services
