#include "Orvex/Platform/PanelShadow.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace orvex {

namespace {
// One pass of a box blur of `radius` along rows (step 1) or columns (step width) of an alpha plane.
void boxBlur(std::vector<float>& plane, int width, int height, int radius, bool rows)
{
    const int lines = rows ? height : width;
    const int length = rows ? width : height;
    const int step = rows ? 1 : width;
    std::vector<float> line(static_cast<size_t>(length));
    const float scale = 1.0f / float(2 * radius + 1);
    for (int l = 0; l < lines; ++l) {
        float* first = plane.data() + (rows ? l * width : l);
        for (int i = 0; i < length; ++i)
            line[size_t(i)] = first[i * step];
        // A running sum over the window, with zeros beyond the ends.
        float sum = 0;
        for (int i = 0; i <= std::min(radius, length - 1); ++i)
            sum += line[size_t(i)];
        for (int i = 0; i < length; ++i) {
            first[i * step] = sum * scale;
            if (i + radius + 1 < length)
                sum += line[size_t(i + radius + 1)];
            if (i - radius >= 0)
                sum -= line[size_t(i - radius)];
        }
    }
}
} // namespace

PanelShadow::PanelShadow(QWidget* panel, QColor color, double blurRadius, QPointF offset, double cornerRadius)
    : QWidget(panel->parentWidget()),
      m_panel(panel),
      m_color(color),
      m_blurRadius(blurRadius),
      m_offset(offset),
      m_cornerRadius(cornerRadius)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    panel->installEventFilter(this);
    connect(panel, &QObject::destroyed, this, &QObject::deleteLater);
    follow();
}

int PanelShadow::margin() const
{
    return int(std::ceil(m_blurRadius + std::max(std::abs(m_offset.x()), std::abs(m_offset.y())))) + 1;
}

QImage PanelShadow::picture(QSize size, int margin, QColor color, double blurRadius, QPointF offset, double cornerRadius)
{
    const int width = size.width() + 2 * margin, height = size.height() + 2 * margin;
    if (size.isEmpty())
        return {};
    QImage shape(width, height, QImage::Format_Alpha8);
    shape.fill(0);
    {
        QPainter painter(&shape);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(QPointF(margin, margin) + offset, QSizeF(size)), cornerRadius, cornerRadius);
        painter.fillPath(path, Qt::black);
    }
    std::vector<float> plane(size_t(width) * size_t(height));
    for (int y = 0; y < height; ++y) {
        const uchar* row = shape.constScanLine(y);
        for (int x = 0; x < width; ++x)
            plane[size_t(y) * size_t(width) + size_t(x)] = row[x] / 255.0f;
    }
    // Three box passes each way come close to the Gaussian blur of the same reach.
    const int box = std::max(1, int(std::lround(blurRadius / 3.0)));
    for (int pass = 0; pass < 3; ++pass) {
        boxBlur(plane, width, height, box, true);
        boxBlur(plane, width, height, box, false);
    }
    QImage shadow(width, height, QImage::Format_ARGB32_Premultiplied);
    const float alpha = float(color.alphaF());
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(shadow.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float a = std::clamp(plane[size_t(y) * size_t(width) + size_t(x)] * alpha, 0.0f, 1.0f);
            row[x] = qRgba(int(color.red() * a + 0.5f), int(color.green() * a + 0.5f), int(color.blue() * a + 0.5f),
                           int(a * 255 + 0.5f));
        }
    }
    return shadow;
}

bool PanelShadow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_panel) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ZOrderChange:
            follow();
            break;
        case QEvent::ParentChange:
            setParent(m_panel->parentWidget());
            follow();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void PanelShadow::follow()
{
    // Never a window of its own: without the panel's parent to lie in, it waits hidden.
    if (!m_panel || !parentWidget() || m_panel->parentWidget() != parentWidget()) {
        hide();
        return;
    }
    const int room = margin();
    const QRect area = m_panel->geometry().adjusted(-room, -room, room, room);
    if (area.size() != size())
        m_picture = QImage();
    setGeometry(area);
    setVisible(m_panel->isVisibleTo(parentWidget()));
    stackUnder(m_panel);
}

void PanelShadow::paintEvent(QPaintEvent*)
{
    if (!m_panel)
        return;
    if (m_picture.isNull())
        m_picture = picture(m_panel->size(), margin(), m_color, m_blurRadius, m_offset, m_cornerRadius);
    QPainter painter(this);
    painter.drawImage(0, 0, m_picture);
}

} // namespace orvex
