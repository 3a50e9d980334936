#pragma once

#include <QApplication>
#include <QFont>

// For a scope, the application font at a larger pixel size than the windows were designed for.
class ScopedLargeFont
{
public:
    explicit ScopedLargeFont(int pixelSize)
    {
        QFont large = m_designed;
        large.setPixelSize(pixelSize);
        QApplication::setFont(large);
    }
    ~ScopedLargeFont() { QApplication::setFont(m_designed); }

private:
    const QFont m_designed = QApplication::font();
};
