#include "ftp/ftpunit.h"

#include <QLabel>
#include <QProgressBar>
#include <QShowEvent>
#include <QStatusBar>

TFTPform::TFTPform(QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint
                  | Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint)
    , ftpfil(new QLabel(QStringLiteral("filnavn.ending"), this))
    , ProgressBar1(new QProgressBar(this))
    , StatusBar1(new QStatusBar(this))
    , IdFTP1(new FtpClient(this))
    , m_panels { new QLabel(QStringLiteral("0"), StatusBar1),
                 new QLabel(QStringLiteral("Klar"), StatusBar1) }
    , m_transfer(*this, *IdFTP1)
{
    setWindowTitle(QStringLiteral("FTPform"));
    setFixedSize(209, 64);

    ftpfil->setGeometry(4, 2, 201, 16);
    ftpfil->setAlignment(Qt::AlignCenter);

    ProgressBar1->setGeometry(4, 22, 201, 16);
    ProgressBar1->setTextVisible(false);
    ProgressBar1->setRange(0, 1);
    ProgressBar1->setValue(0);

    StatusBar1->setGeometry(0, 42, 209, 22);
    StatusBar1->setSizeGripEnabled(false);
    // The panels fill the bar's height, placed by hand: the bar's own layout keeps a strip above
    // its widgets, which cut their text at the bottom. The count panel is 60 wide or as wide as a
    // ten-digit count in this font; the state panel, the last one, takes the rest.
    const int countWidth
        = qMax(60, m_panels[0]->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")) + 8);
    const int height = StatusBar1->height();
    m_panels[0]->setGeometry(0, 0, countWidth, height);
    m_panels[0]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_panels[1]->setGeometry(countWidth + 2, 0, StatusBar1->width() - countWidth - 2, height);
    for (QLabel *panel : m_panels)
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
}

TFTPform::~TFTPform() = default;

void TFTPform::SendFil(const QString &Filnavn)
{
    m_transfer.SendFil(Filnavn);
}

void TFTPform::HentFil(const QString &Filnavn)
{
    m_transfer.HentFil(Filnavn);
}

QString TFTPform::statusPanel(int panel) const
{
    return m_panels[panel]->text();
}

void TFTPform::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        m_transfer.FormShow();
}

void TFTPform::showWindow()
{
    show();
}

void TFTPform::hideWindow()
{
    hide();
}

void TFTPform::setCaption(const QString &caption)
{
    setWindowTitle(caption);
}

void TFTPform::setFileName(const QString &name)
{
    ftpfil->setText(name);
    ftpfil->repaint();
}

QString TFTPform::fileName() const
{
    return ftpfil->text();
}

void TFTPform::setProgressPosition(qint32 position)
{
    // The count may pass the size (line ends change in ASCII type); the bar stops at its end.
    ProgressBar1->setValue(qMin(position, ProgressBar1->maximum()));
    ProgressBar1->repaint();
}

void TFTPform::setProgressMaximum(qint32 maximum)
{
    // A range of 0..0 would turn the bar into a busy indicator.
    ProgressBar1->setMaximum(qMax(maximum, 1));
    ProgressBar1->repaint();
}

void TFTPform::setStatusPanel(int panel, const QString &text)
{
    m_panels[panel]->setText(text);
    StatusBar1->repaint();
}

void TFTPform::repaintAll()
{
    repaint();
}
