/*
 * Shows the runs that a RunGatherer collects, one framed row each, with a heading over all of them
 * and a countdown that closes the window after a full success. The gatherer's runAdded inserts a
 * row and its runChanged refreshes one. Every refresh ends in showOverall, which rebuilds the
 * heading and starts or stops the countdown from all runs together. m_rows, the frames in
 * m_rowsLayout and the gatherer's runs share one index, so each row's buttons look up their
 * frame's current place instead of keeping a number. Questions about trusting a server are kept
 * per run by its start key, so repeated reports do not ask twice.
 */
#include "tools/synk32/runwindow.h"

#include "platform/environment.h"
#include "platform/shell.h"
#include "tools/synk32/gathering.h"

#include <QCloseEvent>
#include <QCursor>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace synk32 {

namespace {

// The restore window's program, beside the tool.
constexpr char RestoreProgram[] = "gjenopprettvindu";

// The heading over runs of which the worst ended with `result`, where that is not a success.
QString headingAfter(Result result)
{
    // Copied falls through to the failure text, but showOverall only calls this for a worst result
    // other than Copied.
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

    // The stretch is added first and stays below every row inserted before it, so rows gather at
    // the top of the scroll area.
    m_rowsHolder = new QWidget;
    m_rowsLayout = new QVBoxLayout(m_rowsHolder);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->addStretch();
    m_scroll = new QScrollArea(this);
    m_scroll->setWidget(m_rowsHolder);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    layout->addWidget(m_scroll, 1);

    m_openFailure = new QLabel(this);
    m_openFailure->setWordWrap(true);
    // Selectable, so that a path nothing could open can be copied by hand.
    m_openFailure->setTextInteractionFlags(Qt::TextSelectableByMouse
                                           | Qt::TextSelectableByKeyboard);
    m_openFailure->hide();
    layout->addWidget(m_openFailure);

    auto *buttons = new QHBoxLayout;
    m_openLog = new QPushButton(QStringLiteral("Åpne loggen"), this);
    m_openLog->hide();
    m_close = new QPushButton(QStringLiteral("Lukk"), this);
    buttons->addWidget(m_openLog);
    buttons->addStretch();
    buttons->addWidget(m_close);
    layout->addLayout(buttons);
    connect(m_openLog, &QPushButton::clicked, this,
            [this] { open(m_logFile, QStringLiteral("loggen")); });
    connect(m_close, &QPushButton::clicked, this, &QWidget::close);

    // One tick a second, since the countdown in m_secondsLeft counts whole seconds.
    m_autoClose.setInterval(1000);
    connect(&m_autoClose, &QTimer::timeout, this, &RunWindow::tick);
    connect(&gatherer, &RunGatherer::runAdded, this, &RunWindow::addRow);
    connect(&gatherer, &RunGatherer::runChanged, this, &RunWindow::showRow);
    resize(560, 120);
    // With no runs yet, this shows the running heading with 0 of 0.
    showOverall();
}

// The window is as tall as its rows, up to two thirds of the screen; beyond that the rows scroll.
// It shrinks too: a finished row is lower than a running one. A window that grows is kept on the
// screen.
void RunWindow::fitRows()
{
    // Example: on a screen area 900 pixels high, the scroll area grows with its rows up to 600 and
    // scrolls beyond that. Fixing its height is what makes the window's size hint, and so the
    // resize below, follow the rows.
    const QRect area = screen()->availableGeometry();
    const int width = std::max(this->width(), minimumSizeHint().width());
    const QMargins margins = layout()->contentsMargins();
    const int rowsWidth = width - margins.left() - margins.right();
    const int rowsHeight = m_rowsHolder->hasHeightForWidth()
        ? m_rowsHolder->heightForWidth(rowsWidth)
        : m_rowsHolder->sizeHint().height();
    m_scroll->setFixedHeight(std::min(rowsHeight, area.height() * 2 / 3));
    resize(width, hasHeightForWidth() ? heightForWidth(width) : sizeHint().height());
    // A bottom edge 40 pixels past the screen moves the window 40 up, but never above the screen's
    // top.
    if (const int below = frameGeometry().bottom() - area.bottom(); isVisible() && below > 0)
        move(x(), std::max(area.top(), y() - below));
}

// Nothing may have opened it (no opener, or one that failed): the user can still go there.
void RunWindow::open(const QString &path, const QString &what)
{
    // The callback runs only when opening fails. The label adds height, so the window is refitted.
    platform::openWithDesktop(path, this, [this, path, what] {
        m_openFailure->setText(
            QStringLiteral("Fant ikke noe program som kunne åpne %1. Den ligger her:\n%2")
                .arg(what, path));
        m_openFailure->show();
        fitRows();
    });
}

void RunWindow::addRow(qsizetype row)
{
    auto *frame = new QFrame;
    frame->setFrameShape(QFrame::StyledPanel);
    auto *layout = new QVBoxLayout(frame);
    const RunState &state = m_gatherer.run(row);
    // The widgets are given in Row's field order: folders, status, bar, cancel, openVersions,
    // problems, restore.
    Row widgets { new QLabel(QStringLiteral("Fra: %1\nTil: %2").arg(state.source, state.target)),
                  new QLabel,
                  new QProgressBar,
                  new QPushButton(QStringLiteral("Avbryt")),
                  new QPushButton(QStringLiteral("Åpne versjonene")),
                  new QLabel,
                  new QPushButton(QStringLiteral("Gjenopprett")) };
    widgets.folders->setTextInteractionFlags(Qt::TextSelectableByMouse);
    widgets.status->setWordWrap(true);
    widgets.bar->setRange(0, 1000);
    widgets.bar->setTextVisible(false);
    widgets.problems->setWordWrap(true);
    widgets.problems->setTextInteractionFlags(Qt::TextSelectableByMouse);
    widgets.openVersions->hide();
    widgets.restore->hide();
    widgets.problems->hide();
    layout->addWidget(widgets.folders);
    layout->addWidget(widgets.status);
    auto *barLine = new QHBoxLayout;
    barLine->addWidget(widgets.bar, 1);
    barLine->addWidget(widgets.cancel);
    barLine->addWidget(widgets.openVersions);
    barLine->addWidget(widgets.restore);
    layout->addLayout(barLine);
    layout->addWidget(widgets.problems);
    // Rows that come later may be placed above this one: its row is where its frame is.
    connect(widgets.cancel, &QPushButton::clicked, this, [this, frame] {
        const qsizetype row = m_rowsLayout->indexOf(frame);
        m_gatherer.cancel(row);
        // Disabled so the cancel is sent once; closeEvent also skips a disabled Avbryt.
        m_rows[size_t(row)].cancel->setEnabled(false);
        m_rows[size_t(row)].cancel->setText(QStringLiteral("Avbryter …"));
    });
    connect(widgets.openVersions, &QPushButton::clicked, this, [this, frame] {
        // Acting on the window stops the countdown for good, through heldOpen.
        m_stayOpen = true;
        open(m_gatherer.run(m_rowsLayout->indexOf(frame)).versionsFolder, QStringLiteral("mappen"));
        showOverall();
    });
    connect(widgets.restore, &QPushButton::clicked, this, [this, frame] {
        m_stayOpen = true;
        QProcess::startDetached(platform::programFolder() + RestoreProgram,
                                { m_gatherer.run(m_rowsLayout->indexOf(frame)).target });
        showOverall();
    });
    // The frame and m_rows go in at the same index, keeping both in step with the gatherer's runs.
    m_rowsLayout->insertWidget(int(row), frame);
    // At once, not when the layout gets round to it, so that the window can make room for it.
    frame->show();
    m_rows.insert(m_rows.begin() + row, widgets);
    // The row is filled before fitRows, so its height includes its text.
    showRow(row);
    fitRows();
    if (!isVisible()) {
        // Placed by the window itself: a window manager that lets the user place new windows
        // would otherwise wait for the user before the window is seen.
        setGeometry(QStyle::alignedRect(layoutDirection(), Qt::AlignCenter, size(),
                                        screen()->availableGeometry()));
        // Records where the pointer is when the window appears; heldOpen compares against it.
        m_pointerAtShow = QCursor::pos();
        show();
    }
    // Each new run brings the window to the front, also when it is already shown.
    raise();
}

void RunWindow::showRow(qsizetype row)
{
    const RunState &state = m_gatherer.run(row);
    const Row &widgets = m_rows[size_t(row)];
    // Checked on every report, whatever the stage, because an empty host is what closes the
    // question.
    askAboutServer(state);
    widgets.status->setText(statusText(state));
    widgets.bar->setValue(progressPermille(state));
    if (state.stage == Stage::Finished) {
        widgets.cancel->hide();
        // Both offers depend on the same versions folder, so they show and hide together.
        widgets.openVersions->setVisible(!state.versionsFolder.isEmpty());
        widgets.restore->setVisible(!state.versionsFolder.isEmpty());
        widgets.problems->setText(state.problems.join(u'\n'));
        widgets.problems->setVisible(!state.problems.isEmpty());
        fitRows();
        // The log button opens the log of the first run that finished with a code other than
        // Success; later runs do not replace it.
        if (state.code != Success && m_logFile.isEmpty())
            m_logFile = state.logFile;
    }
    showOverall();
}

void RunWindow::askAboutServer(const RunState &state)
{
    // operator[] adds an empty entry when the run has none, and the branch below removes it again.
    QPointer<QMessageBox> &question = m_questions[state.started];
    if (state.trustHost.isEmpty()) {
        // Answered, or the run no longer waits for the answer (cancelled).
        if (question)
            question->deleteLater();
        m_questions.remove(state.started);
        // Cleared so that a later question from the same run is asked anew.
        m_answered.remove(state.started);
        return;
    }
    // Asked once: the run's reports may repeat the question until its answer has arrived.
    if (question || m_answered.contains(state.started))
        return;
    question = new QMessageBox(
        QMessageBox::Question, QStringLiteral("Ukjent maskin"),
        QStringLiteral("Sikkerhetskopien skal til maskinen «%1», som denne maskinen ikke har "
                       "kjent før.\n\nMaskinen viser seg fram med dette fingeravtrykket:\n%2\n\n"
                       "Spør den som har ansvaret for maskinen om fingeravtrykket stemmer. "
                       "Svarer du Ja, husker denne maskinen den fra nå av. Vil du stole på den?")
            .arg(state.trustHost, state.trustFingerprints.join(u'\n')),
        QMessageBox::Yes | QMessageBox::No, this);
    question->setDefaultButton(QMessageBox::No);
    question->button(QMessageBox::Yes)->setText(QStringLiteral("Ja"));
    question->button(QMessageBox::No)->setText(QStringLiteral("Nei"));
    // Deleted when closed. The QPointer in m_questions then reads null, and m_answered keeps the
    // question from being asked again.
    question->setAttribute(Qt::WA_DeleteOnClose);
    const QString run = state.started;
    // Every row with this start key gets the answer, and any button other than Ja counts as no.
    connect(question, &QMessageBox::finished, this, [this, run](int button) {
        m_answered.insert(run);
        for (qsizetype row = 0; row < m_gatherer.count(); ++row) {
            if (m_gatherer.run(row).started == run)
                m_gatherer.answerTrust(row, button == QMessageBox::Yes);
        }
    });
    // open() shows the box window-modal and returns at once, so reports keep arriving while it
    // waits.
    question->open();
}

void RunWindow::showOverall()
{
    const qsizetype total = m_gatherer.count();
    qsizetype finished = 0;
    // std::max picks the later enumerator of Result, so their order ranks results from best to
    // worst.
    Result worst = Result::Copied;
    for (qsizetype row = 0; row < total; ++row) {
        const RunState &state = m_gatherer.run(row);
        if (state.stage == Stage::Finished) {
            ++finished;
            worst = std::max(worst, state.result);
        }
    }
    m_openLog->setVisible(!m_logFile.isEmpty());
    // With no runs, or any run still going, there is nothing to count down.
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
        // Started only when idle, so repeated calls do not restart it. After the pointer leaves a
        // held window, the timer is stopped, so it starts again from AutoCloseSeconds.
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
    // Example: the window is shown with the pointer at (300, 200) over it. While the pointer stays
    // there the window is not held; once it moves over the window, the window is held.
    return m_stayOpen || (m_pointerOver && QCursor::pos() != m_pointerAtShow);
}

void RunWindow::tick()
{
    // While held, the count stands still and showOverall stops the timer. Otherwise, starting from
    // 5, the heading shows 4, 3, 2 and 1, and the fifth tick closes the window.
    if (!heldOpen() && --m_secondsLeft <= 0) {
        m_autoClose.stop();
        close();
        return;
    }
    showOverall();
}

void RunWindow::enterEvent(QEnterEvent *event)
{
    // showOverall decides at once whether the countdown stops.
    m_pointerOver = true;
    showOverall();
    QWidget::enterEvent(event);
}

void RunWindow::leaveEvent(QEvent *event)
{
    // Leaving lets showOverall start the countdown again from its full length.
    m_pointerOver = false;
    showOverall();
    QWidget::leaveEvent(event);
}

void RunWindow::closeEvent(QCloseEvent *event)
{
    // When the gatherer reports every run finished, the close goes ahead normally.
    if (m_gatherer.allFinished()) {
        event->accept();
        return;
    }
    // Only runs still going whose Avbryt is not yet pressed are cancelled, so a second close does
    // not cancel twice.
    for (qsizetype row = 0; row < m_gatherer.count(); ++row) {
        if (m_gatherer.run(row).stage != Stage::Finished && m_rows[size_t(row)].cancel->isEnabled())
            m_rows[size_t(row)].cancel->click();
    }
    // Refused, so the window stays open to show the cancelled runs' results.
    event->ignore();
}

} // namespace synk32
