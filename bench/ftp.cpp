// One transfer through FtpClient, as a whole program for timing beside curl:
//   ftp_bench put|get HOST PORT USER LOCAL REMOTE   (the password comes from FTP_PASSWORD)
#include "ftp/ftpclient.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 7 || (std::strcmp(argv[1], "put") != 0 && std::strcmp(argv[1], "get") != 0)) {
        std::fprintf(stderr, "usage: ftp_bench put|get HOST PORT USER LOCAL REMOTE\n");
        return 2;
    }
    FtpClient client;
    client.host = QString::fromLocal8Bit(argv[2]);
    client.port = quint16(QByteArray(argv[3]).toUShort());
    client.username = QString::fromLocal8Bit(argv[4]);
    client.password = qEnvironmentVariable("FTP_PASSWORD");
    const QString local = QString::fromLocal8Bit(argv[5]);
    const QString remote = QString::fromLocal8Bit(argv[6]);
    try {
        client.Connect();
        if (std::strcmp(argv[1], "put") == 0)
            client.Put(local, remote);
        else
            client.Get(remote, local);
        client.Disconnect();
    } catch (const FtpClient::Error &error) {
        std::fprintf(stderr, "ftp_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
