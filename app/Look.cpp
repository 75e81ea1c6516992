/*
 * Chooses one font for all windows and makes push buttons answer Enter. WindowFontFor gathers
 * every window's label places and tries each candidate family from the largest pixel size down. It
 * returns the first installed family in which every caption's visible text fits its width and
 * height. UseWindowFont stores that choice once, and WindowFont returns it, or the application's
 * font until it is set.
 */
#include "Look.h"

#include <QApplication>
#include <QEvent>
#include <QFontInfo>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QPushButton>

#include <algorithm>
#include <optional>

QString VisibleCaption(const QString &caption)
{
    QString text;
    text.reserve(caption.size());
    // An "&" is skipped and the character after it kept, so "&&" gives one "&" and "&Koniec" gives
    // "Koniec"; a trailing lone "&" is dropped.
    for (qsizetype i = 0; i < caption.size(); ++i) {
        if (caption[i] == QLatin1Char('&')) {
            ++i;
            if (i == caption.size())
                break;
        }
        text.append(caption[i]);
    }
    return text;
}

bool CaptionFits(const CaptionPlace &place, const QFont &font)
{
    const QFontMetrics metrics(font);
    // Only the one-line advance and the font's height are compared; captions are never wrapped.
    return metrics.horizontalAdvance(VisibleCaption(place.caption)) <= place.width
           && metrics.height() <= place.height;
}

namespace {

bool IsInstalled(const QFont &font, const QString &family)
{
    // QFontInfo reports the family actually matched, so a substitute for a missing family fails
    // this comparison.
    return QFontInfo(font).family().compare(family, Qt::CaseInsensitive) == 0;
}

} // namespace

QFont FontFittingCaptions(const std::vector<CaptionPlace> &captions, const QStringList &families,
                          int pixelSize, int smallestPixelSize)
{
    // Size is the outer loop, so every family is tried at 11 pixels before any at 10; with 11 and
    // 8 at most four sizes are tried.
    for (int size = pixelSize; size >= smallestPixelSize; --size) {
        for (const QString &family : families) {
            QFont font;
            font.setFamilies({family});
            font.setPixelSize(size);
            if (!IsInstalled(font, family))
                continue;
            // With no captions all_of is true, so the first installed family at pixelSize wins.
            const bool fits
                = std::all_of(captions.begin(), captions.end(),
                              [&](const CaptionPlace &p) { return CaptionFits(p, font); });
            if (fits)
                return font;
        }
    }
    // Reached when no family is installed or none fits even at the smallest size.
    QFont font = QApplication::font();
    font.setPixelSize(smallestPixelSize);
    return font;
}

namespace {

// Set by the program's entry before any window is built, read by every window it builds.
std::optional<QFont> &ChosenWindowFont()
{
    static std::optional<QFont> font;
    return font;
}

} // namespace

QFont WindowFontFor(const std::vector<std::vector<CaptionPlace>> &windows)
{
    // The original first, then narrow to wide: Liberation Sans Narrow keeps 11 pixels
    // (fonts-liberation); Liberation Sans and DejaVu Sans Condensed (fonts-liberation2,
    // fonts-dejavu-core) need 10.
    static const QStringList families = {
        QStringLiteral("MS Sans Serif"),   QStringLiteral("Liberation Sans Narrow"),
        QStringLiteral("Liberation Sans"), QStringLiteral("DejaVu Sans Condensed"),
        QStringLiteral("DejaVu Sans"),
    };
    std::vector<CaptionPlace> captions;
    for (const std::vector<CaptionPlace> &window : windows)
        captions.insert(captions.end(), window.begin(), window.end());
    return FontFittingCaptions(captions, families, 11, 8);
}

void UseWindowFont(const QFont &font)
{
    ChosenWindowFont() = font;
}

QFont WindowFont()
{
    return ChosenWindowFont().value_or(QApplication::font());
}

namespace {

class EnterPressesButton final : public QObject
{
public:
    explicit EnterPressesButton(QPushButton *button)
        : QObject(button)
        , m_button(button)
    { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_button && event->type() == QEvent::KeyPress) {
            const auto *key = static_cast<const QKeyEvent *>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            // Keypad Enter carries KeypadModifier, which is masked out; any other modifier, such
            // as Shift, leaves the key to the button.
            if (enter && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
                m_button->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    QPushButton *m_button;
};

} // namespace

void PressOnEnter(QPushButton *button)
{
    button->installEventFilter(new EnterPressesButton(button));
}
