#pragma once

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QWidget>

#include <vector>

class QLabel;
class QMessageBox;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace synk32 {

class RunGatherer;
struct RunState;

// The tool's window: one row per run of a Start, each with its folders, what it does now, a bar
// and "Avbryt"; afterwards its result and, where the run kept versions, "Åpne versjonene". It
// closes by itself a few seconds after a success, except while the pointer is over it or once the
// user has opened versions, and stays open after a warning or a failure.
class RunWindow : public QWidget
{
    Q_OBJECT
public:
    explicit RunWindow(RunGatherer &gatherer, QWidget *parent = nullptr);

    static constexpr int AutoCloseSeconds = 5;

    struct Row
    {
        QLabel *folders;
        QLabel *status;
        QProgressBar *bar;
        QPushButton *cancel;
        QPushButton *openVersions; // once finished, where the run kept versions
        QLabel *problems;
        QPushButton *restore; // with openVersions: the restore window on the run's target
    };
    const std::vector<Row> &rows() const { return m_rows; }
    QLabel *heading() const { return m_heading; }
    QPushButton *openLogButton() const { return m_openLog; }
    QPushButton *closeButton() const { return m_close; }
    // What "Åpne ..." could not open, and where it lies; hidden until then.
    QLabel *openFailure() const { return m_openFailure; }

protected:
    // Closing while runs go on stops them, as "Avbryt" does; the results then stay to be read.
    void closeEvent(QCloseEvent *event) override;
    // The countdown waits while the pointer is over the window, so that its offers can be taken;
    // leaving starts it again from its full length.
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void addRow(qsizetype row);
    void showRow(qsizetype row);
    void showOverall();
    // A run that asks whether to trust a server gets the question, once; it goes when the run
    // stops asking.
    void askAboutServer(const RunState &state);
    void fitRows();
    // `what` names it in the message when nothing opens it: "loggen", "mappen".
    void open(const QString &path, const QString &what);
    bool heldOpen() const;
    void tick();

    RunGatherer &m_gatherer;
    QLabel *m_heading;
    QWidget *m_rowsHolder;
    QVBoxLayout *m_rowsLayout;
    QScrollArea *m_scroll;
    QLabel *m_openFailure;
    QPushButton *m_openLog;
    QPushButton *m_close;
    std::vector<Row> m_rows;
    QTimer m_autoClose;
    int m_secondsLeft = 0;
    bool m_pointerOver = false;
    QPoint m_pointerAtShow;
    bool m_stayOpen = false; // the user acted on the window
    QString m_logFile;
    QHash<QString, QPointer<QMessageBox>> m_questions; // by the run's place in start order
    QSet<QString> m_answered;
};

} // namespace synk32
