#pragma once

// The pieces the introduction page is built from: bullets with a plain text, bullets whose
// words and key caps are set like running text, and the key caps themselves.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

namespace Vellicor {

// One key cap: the key's name on a faint rounded plate with a thin outline, on one line at its
// ideal size.
class Keycap final : public QWidget {
    Q_OBJECT

public:
    static constexpr int pixelSize = 12;
    static constexpr int horizontalPadding = 8;
    static constexpr int verticalPadding = 3;
    static constexpr qreal cornerRadius = 6;

    explicit Keycap(const QString& label, QWidget* parent = nullptr);
    QString label() const { return label_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString label_;
};

// A key combination: key caps joined by "+" ("Alt" + "Space"). Its accessible name is the
// combination as it reads ("Alt+Space").
class ShortcutKeys final : public QWidget {
    Q_OBJECT

public:
    explicit ShortcutKeys(const QStringList& keys, QWidget* parent = nullptr);
    const QStringList& keys() const { return keys_; }

private:
    QStringList keys_;
};

// One word, with its punctuation, inside a rich bullet.
class IntroInlineWord final : public QWidget {
    Q_OBJECT

public:
    explicit IntroInlineWord(const QString& word, QWidget* parent = nullptr);
    QString word() const { return word_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString word_;
};

// The round bullet marker, with room above it so it sits beside the first line of text.
class IntroBulletDot final : public QWidget {
    Q_OBJECT

public:
    static constexpr int diameter = 5;
    static constexpr int topPadding = 7;

    explicit IntroBulletDot(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A bullet with one plain text, wrapping as needed.
class IntroBullet final : public QWidget {
    Q_OBJECT

public:
    explicit IntroBullet(const QString& text, QWidget* parent = nullptr);
};

// A bullet whose words and key combinations are set one after another like running text
// (InlineWrap: 3 apart, lines 6 apart). It reads as one sentence to assistive technologies.
class IntroRichBullet final : public QWidget {
    Q_OBJECT

public:
    static constexpr qreal spacing = 3;
    static constexpr qreal lineSpacing = 6;

    // Takes ownership of the pieces (IntroInlineWord and ShortcutKeys), in reading order.
    explicit IntroRichBullet(const std::vector<QWidget*>& content, QWidget* parent = nullptr);
    // The pieces, in order.
    QWidget* flow() const { return flow_; }

private:
    QWidget* flow_ = nullptr;
};

// The body texts of the bullets: 14 pixels, secondary colour.
inline constexpr int introTextPixelSize = 14;

} // namespace Vellicor
