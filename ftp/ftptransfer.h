#pragma once

#include "ftp/ftpclient.h"

#include <QMetaObject>
#include <QString>

// Uploading and downloading one file, with the window reached through a small view.
namespace ftp {

// Remote folder of the transfers; a caller sets it. The upload leaves a trailing "/" on it.
extern QString FtpFolder;
// Result of the latest transfer: 0, 500 (download failed), 501 (download: connect, login or
// size failed), 502 (upload: connect or login failed), 503 (the downloaded file could not be
// put in place of the local file).
extern qint32 FtpError;

// Size of a file that opens for reading and writing, else −1.
qint32 FtpFileSize(const QString &path);

// What the transfers change on their window. Every change is painted at once: the transfer
// blocks the thread that would otherwise paint.
class TransferView
{
public:
    virtual ~TransferView() = default;
    // Showing a hidden window runs FtpTransfer::FormShow.
    virtual void showWindow() = 0;
    virtual void hideWindow() = 0;
    virtual void setCaption(const QString &caption) = 0;
    virtual void setFileName(const QString &name) = 0;
    virtual QString fileName() const = 0;
    virtual void setProgressPosition(qint32 position) = 0;
    virtual void setProgressMaximum(qint32 maximum) = 0;
    // Panel 0: bytes moved; panel 1: connection state.
    virtual void setStatusPanel(int panel, const QString &text) = 0;
    virtual void repaintAll() = 0;
};

class FtpTransfer
{
public:
    FtpTransfer(TransferView &view, FtpClient &client);
    ~FtpTransfer();
    FtpTransfer(const FtpTransfer &) = delete;
    FtpTransfer &operator=(const FtpTransfer &) = delete;

    // Raises the client's error when the upload itself fails, after disconnecting and hiding
    // the window.
    void SendFil(const QString &Filnavn);
    // Downloads into a temporary file that it creates beside the local file, never into one that
    // stands there already, and swaps it in; an empty or failed download leaves none behind.
    void HentFil(const QString &Filnavn);

    void FormShow();
    void IdFTP1Connected();
    void IdFTP1Disconnected();
    void IdFTP1Work(FtpClient::Direction direction, qint64 count);

private:
    void startSession(const QString &Filnavn);
    void connectAndLog();
    void replaceLocalFile(const QString &Filnavn, const QString &tmp, const QString &old);

    TransferView &m_view;
    FtpClient &m_client;
    QMetaObject::Connection m_connected;
    QMetaObject::Connection m_disconnected;
    QMetaObject::Connection m_work;
};

} // namespace ftp
