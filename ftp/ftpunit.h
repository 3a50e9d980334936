#pragma once

#include "ftp/ftpclient.h"
#include "ftp/ftptransfer.h"

#include <QWidget>

class QLabel;
class QProgressBar;
class QStatusBar;

// The small progress window of one FTP transfer. Created hidden; each transfer shows it.
class TFTPform : public QWidget, public ftp::TransferView
{
    Q_OBJECT
public:
    explicit TFTPform(QWidget *parent = nullptr);
    ~TFTPform() override;

    // Upload; raises FtpClient::Error when the upload itself fails (see ftp::FtpTransfer).
    void SendFil(const QString &Filnavn);
    void HentFil(const QString &Filnavn);

    QString statusPanel(int panel) const;

    QLabel *ftpfil;
    QProgressBar *ProgressBar1;
    QStatusBar *StatusBar1;
    FtpClient *IdFTP1;

    void showWindow() override;
    void hideWindow() override;
    void setCaption(const QString &caption) override;
    void setFileName(const QString &name) override;
    QString fileName() const override;
    void setProgressPosition(qint32 position) override;
    void setProgressMaximum(qint32 maximum) override;
    void setStatusPanel(int panel, const QString &text) override;
    void repaintAll() override;

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLabel *m_panels[2];
    ftp::FtpTransfer m_transfer;
};
