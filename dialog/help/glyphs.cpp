/*
 * Paints the tool bar's two help icons in code. Each function takes a transparent square from
 * Canvas, lays its shapes out on a 16 by 16 grid scaled to the requested size, and returns them as
 * a QIcon. Shapes are painted back to front, so the order of the calls matters.
 */
#include "glyphs.h"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace backup {

namespace {

QPixmap Canvas(int size)
{
    QPixmap pixmap(size, size);
    // A new QPixmap holds undefined pixels, so this must come before any painting.
    pixmap.fill(Qt::transparent);
    return pixmap;
}

}  // namespace

QIcon ContextHelpGlyph(int size)
{
    QPixmap pixmap = Canvas(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // One grid unit in pixels: size 24 gives 1.5.
    const double u = size / 16.0;
    QPainterPath arrow;
    arrow.moveTo(1 * u, 1 * u);
    arrow.lineTo(1 * u, 12 * u);
    arrow.lineTo(3.8 * u, 9.4 * u);
    arrow.lineTo(5.8 * u, 14 * u);
    arrow.lineTo(7.6 * u, 13.2 * u);
    arrow.lineTo(5.6 * u, 8.8 * u);
    arrow.lineTo(9 * u, 8.8 * u);
    arrow.closeSubpath();
    p.setPen(QPen(Qt::black, 0.8 * u));
    p.setBrush(Qt::white);
    p.drawPath(arrow);
    QFont font;
    font.setBold(true);
    font.setPixelSize(static_cast<int>(9 * u));
    p.setFont(font);
    p.setPen(QColor(0, 0, 160));
    p.drawText(QRectF(8 * u, 0, 8 * u, 10 * u), Qt::AlignCenter, QStringLiteral("?"));
    return QIcon(pixmap);
}

QIcon HelpContentsGlyph(int size)
{
    QPixmap pixmap = Canvas(size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const double u = size / 16.0;
    // A closed book, spine on the left, with a question mark on its cover.
    p.setPen(QPen(QColor(40, 40, 90), 0.8 * u));
    p.setBrush(QColor(60, 90, 170));
    p.drawRoundedRect(QRectF(3 * u, 1.5 * u, 10.5 * u, 12 * u), 1 * u, 1 * u);
    // The white strip starts at 13, above the cover's lower edge at 13.5, so it has to be drawn
    // after the cover.
    p.setBrush(Qt::white);
    p.drawRect(QRectF(3 * u, 13 * u, 10.5 * u, 1.8 * u));
    p.setPen(QPen(QColor(30, 50, 110), 1.2 * u));
    p.drawLine(QPointF(4.6 * u, 1.8 * u), QPointF(4.6 * u, 13 * u));
    QFont font;
    font.setBold(true);
    font.setPixelSize(static_cast<int>(8 * u));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRectF(4.6 * u, 1.5 * u, 9 * u, 11 * u), Qt::AlignCenter, QStringLiteral("?"));
    return QIcon(pixmap);
}

}  // namespace backup
