#include "tools/synk32/runwindow.h"

#include "tools/synk32/gathering.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

namespace synk32 {

namespace {

// The heading over runs of which the worst ended with `result`, where that is not a success.
QString headingAfter(Result result)
{
    switch (result) {
    case Result::Copied:
        break;
    case Result::CopiedWithNote:
        return QStringLiteral("Sikkerhetskopien er ferdig, og alt ble kopiert. Les merknaden "
                              "nedenfor.");
    case Result::NothingDeleted:
        return QStringLiteral("Sikkerhetskopien er ferdig, og alt ble kopiert, men ingenting ble "
                              "slettet i målmappen. Grunnen står nedenfor.");
    case Result::NotAllCopied:
        return QStringLiteral(
            "Sikkerhetskopien er ferdig, men ikke alt ble kopiert. Grunnen står nedenfor.");
    case Result::Cancelled:
        return QStringLiteral("Sikkerhetskopien ble avbrutt og er ikke fullstendig. Start den "
                              "igjen for å gjøre den ferdig.");
    case Result::Failed:
        break;
    }
    return QStringLiteral("Sikkerhetskopien feilet. Grunnen står nedenfor.");
}

} // namespace

RunWindow::RunWindow(RunGatherer &gatherer, QWidget *parent)
    : QWidget(parent)
    , m_gatherer(gatherer)
{
    setWindowTitle(QStringLiteral("Sikkerhetskopi"));
    auto *layout = new QVBoxLayout(this);
    m_heading = new QLabel(this);
    m_heading->setWordWrap(true);
    layout->addWidget(m_heading);

    m_rowsHolder = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rowsHolder);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->addStretch();
    m_scroll = new QScrollArea(this);
    m_scroll->setWidget(m_rowsHolder);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_scroll, 1);

    auto *buttons = new QHBoxLayout;
    m_openLog = new QPushButton(QStringLiteral("Åpne loggen"), this);
    m_openLog->hide();
    m_close = new QPushButton(QStringLiteral("Lukk"), this);
    buttons->addWidget(m_openLog);
    buttons->addStretch();
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    connect(m_openLog, &QPushButton::clicked, this, [this] { emit openLogRequested(m_logFile); });
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);

    m_autoClose.setInterval(1000);
    connect(&m_autoClose, &QTimer::timeout, this, &RunWindow::tick);
    connect(&gatherer, &RunGatherer::runAdded, this, &RunWindow::addRow);
    connect(&gatherer, &RunGatherer::runChanged, this, &RunWindow::showRow);
    resize(560, 120);
    showOverall();
}

// The window grows with its rows, up to two thirds of the screen; beyond that the rows scroll.
void RunWindow::fitRows()
{
    const int cap = screen()->availableGeometry().height() * 2 / 3;
    m_scroll->setMinimumHeight(std::min(m_rowsHolder->sizeHint().height(), cap));
    if (height() < sizeHint().height())
        resize(width(), sizeHint().height());
}

void RunWindow::addRow(qsizetype row)
{
    auto *frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(frame);
    const RunState &state = m_gatherer.run(row);
    Row widgets { new QLabel(QStringLiteral("Fra: %1\nTil: %2").arg(state.source, state.target)),
                  new QLabel,
                  new QProgressBar,
                  new QPushButton(QStringLiteral("Avbryt")),
                  new QPushButton(QStringLiteral("Åpne versjonene")),
                  new QLabel };
    widgets.folders->setTextInteractionFlags(Qt::TextSelectableByMouse);
    widgets.status->setWordWrap(true);
    widgets.bar->setRange(0, 1000);
    widgets.bar->setTextVisible(false);
    widgets.problems->setWordWrap(true);
    widgets.problems->setTextInteractionFlags(Qt::TextSelectableByMouse);
    widgets.openVersions->hide();
    widgets.problems->hide();
    layout->addWidget(widgets.folders);
    layout->addWidget(widgets.status);
    auto *barLine = new QHBoxLayout;
    barLine->addWidget(widgets.bar, 1);
    barLine->addWidget(widgets.cancel);
    barLine->addWidget(widgets.openVersions);
    layout->addLayout(barLine);
    layout->addWidget(widgets.problems);
    connect(widgets.cancel, &QPushButton::clicked, this, [this, row] {
        m_gatherer.cancel(row);
        m_rows[size_t(row)].cancel->setEnabled(false);
        m_rows[size_t(row)].cancel->setText(QStringLiteral("Avbryter …"));
    });
    connect(widgets.openVersions, &QPushButton::clicked, this, [this, row] {
        m_stayOpen = true;
        emit openFolderRequested(m_gatherer.run(row).versionsFolder);
        showOverall();
    });
    m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, frame);
    // At once, not when the layout gets round to it, so that the window can make room for it.
    frame->show();
    m_rows.push_back(widgets);
    showRow(row);
    fitRows();
    if (!isVisible()) {
        m_pointerAtShow = QCursor::pos();
        show();
    }
    raise();
}

void RunWindow::showRow(qsizetype row)
{
    const RunState &state = m_gatherer.run(row);
    const Row &widgets = m_rows[size_t(row)];
    widgets.status->setText(statusText(state));
    widgets.bar->setValue(progressPermille(state));
    if (state.stage == Stage::Finished) {
        widgets.cancel->hide();
        widgets.openVersions->setVisible(!state.versionsFolder.isEmpty());
        widgets.problems->setText(state.problems.join(u'\n'));
        widgets.problems->setVisible(!state.problems.isEmpty());
        fitRows();
        if (state.code != Success && m_logFile.isEmpty())
            m_logFile = state.logFile;
    }
    showOverall();
}

void RunWindow::showOverall()
{
    const qsizetype total = m_gatherer.count();
    qsizetype finished = 0;
    Result worst = Result::Copied;
    for (qsizetype row = 0; row < total; ++row) {
        const RunState &state = m_gatherer.run(row);
        if (state.stage == Stage::Finished) {
            ++finished;
            worst = std::max(worst, state.result);
        }
    }
    m_openLog->setVisible(!m_logFile.isEmpty());
    if (finished < total || total == 0) {
        m_autoClose.stop();
        m_heading->setText(
            QStringLiteral("Sikkerhetskopien kjører: %1 av %2 kopieringer er ferdige.")
                .arg(finished)
                .arg(total));
        return;
    }
    switch (worst) {
    case Result::Copied:
        if (heldOpen()) {
            m_autoClose.stop();
            m_heading->setText(QStringLiteral("Sikkerhetskopien er ferdig."));
            break;
        }
        if (!m_autoClose.isActive()) {
            m_secondsLeft = AutoCloseSeconds;
            m_autoClose.start();
        }
        m_heading->setText(
            QStringLiteral("Sikkerhetskopien er ferdig. Vinduet lukkes om %1 sekunder.")
                .arg(m_secondsLeft));
        break;
    default:
        m_autoClose.stop();
        m_heading->setText(headingAfter(worst));
        break;
    }
}

// A pointer that rests where the window appeared is not the user reading it: the window still
// closes then. Once it has moved, the pointer over the window holds it open.
bool RunWindow::heldOpen() const
{
    return m_stayOpen || (m_pointerOver && QCursor::pos() != m_pointerAtShow);
}

void RunWindow::tick()
{
    if (!heldOpen() && --m_secondsLeft <= 0) {
        m_autoClose.stop();
        close();
        return;
    }
    showOverall();
}

void RunWindow::enterEvent(QEnterEvent *event)
{
    m_pointerOver = true;
    showOverall();
    QWidget::enterEvent(event);
}

void RunWindow::leaveEvent(QEvent *event)
{
    m_pointerOver = false;
    showOverall();
    QWidget::leaveEvent(event);
}

void RunWindow::closeEvent(QCloseEvent *event)
{
    if (m_gatherer.allFinished()) {
        event->accept();
        return;
    }
    for (qsizetype row = 0; row < m_gatherer.count(); ++row) {
        if (m_gatherer.run(row).stage != Stage::Finished && m_rows[size_t(row)].cancel->isEnabled())
            m_rows[size_t(row)].cancel->click();
    }
    event->ignore();
}

} // namespace synk32
