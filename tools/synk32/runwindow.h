#pragma once

#include <QTimer>
#include <QWidget>

#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace synk32 {

class RunGatherer;

// The tool's window: one row per run of a Start, each with its folders, what it does now, a bar
// and "Avbryt"; afterwards its result. It closes by itself after a success and stays open after
// a warning or a failure.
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
        QLabel *problems;
    };
    const std::vector<Row> &rows() const { return m_rows; }
    QLabel *heading() const { return m_heading; }
    QPushButton *openLogButton() const { return m_openLog; }
    QPushButton *closeButton() const { return m_close; }

signals:
    void openLogRequested(const QString &logFile);

protected:
    // Closing while runs go on stops them, as "Avbryt" does; the results then stay to be read.
    void closeEvent(QCloseEvent *event) override;

private:
    void addRow(qsizetype row);
    void showRow(qsizetype row);
    void showOverall();
    void fitRows();
    void tick();

    RunGatherer &m_gatherer;
    QLabel *m_heading;
    QWidget *m_rowsHolder;
    QVBoxLayout *m_rowsLayout;
    QScrollArea *m_scroll;
    QPushButton *m_openLog;
    QPushButton *m_close;
    std::vector<Row> m_rows;
    QTimer m_autoClose;
    int m_secondsLeft = 0;
    QString m_logFile;
};

} // namespace synk32
