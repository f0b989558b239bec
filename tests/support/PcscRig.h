#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

// True when a pcscd answers and lists its readers (PcscRig.cpp: PC/SC's own types stay out of the tests' units).
bool PcscDaemonAnswers();
bool PcscReaderHoldsCard(const char* reader);

// A real pcscd with the virtual reader driver of vsmartcard-vpcd and the cards that plug into it, each a process of
// its own, started and stopped by their process ids: the virtual reader offers two readers, "Virtual PCD 00 00" on
// TCP port Port() and "Virtual PCD 00 01" on Port() + 1, which a card connects to over the loopback. Stopping a card
// process takes the card out; starting it again puts it back. The daemon reads its reader list from a folder of the
// rig's own (pcscd -c), with ports that were free, and runs in the foreground (-f -i) until Stop or the rig goes.
class TPcscRig {
public:
    static constexpr const char* Driver = "/usr/lib/pcsc/drivers/serial/libifdvpcd.so";
    static constexpr const char* Socket = "/run/pcscd/pcscd.comm";
    static constexpr const char* StorageReader = "Virtual PCD 00 00";
    static constexpr const char* ProcessorReader = "Virtual PCD 00 01";

    // Why the rig cannot run here, or empty.
    static QString Missing()
    {
        if (::geteuid() != 0)
            return QStringLiteral("pcscd needs root here");
        for (const char* file : {"/usr/sbin/pcscd", Driver, "/usr/bin/vicc", "/usr/bin/python3"}) {
            if (!QFile::exists(QString::fromLatin1(file)))
                return QStringLiteral("%1 is not installed (scripts/install-deps.sh)").arg(QString::fromLatin1(file));
        }
        if (QFile::exists(QString::fromLatin1(Socket)) && Answers())
            return QStringLiteral("another pcscd is running");
        return {};
    }

    TPcscRig()
    {
        QVERIFY(FFolder.isValid());
        QVERIFY(QDir().mkpath(FFolder.filePath("readers")));
        FPort = FreePorts();
        QVERIFY(FPort > 0);
        QFile config(FFolder.filePath("readers/vpcd"));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME /dev/null:0x%1\nLIBPATH %2\n"
                                    "CHANNELID 0x%1\n")
                         .arg(FPort, 0, 16)
                         .arg(QString::fromLatin1(Driver))
                         .toLatin1());
    }
    ~TPcscRig()
    {
        StopStorageCard();
        StopProcessorCard();
        Stop();
    }
    TPcscRig(const TPcscRig&) = delete;
    TPcscRig& operator=(const TPcscRig&) = delete;

    int Port() const { return FPort; }
    // Keeps the folder with the daemon's and the cards' logs after the rig is gone, and says where.
    void KeepLogs()
    {
        FFolder.setAutoRemove(false);
        qInfo("the logs of pcscd and the cards stay in %s", qPrintable(FFolder.path()));
    }
    QString Path(const QString& name) const { return FFolder.filePath(name); }

    // Starts pcscd and waits until it answers.
    void Start()
    {
        if (QFile::exists(QString::fromLatin1(Socket)) && !Answers())
            QFile::remove(QString::fromLatin1(Socket)); // left by a daemon that was killed
        FDaemon = Launch("/usr/sbin/pcscd", {"-f", "-i", "-c", FFolder.filePath("readers")}, "pcscd.log");
        QTRY_VERIFY_WITH_TIMEOUT(Answers(), 10000);
    }
    void Stop() { End(FDaemon); }

    // Our storage card with its memory in the file (made with size zero bytes when missing).
    void StartStorageCard(const QString& memory, int size, bool locked = false)
    {
        QFile file(memory);
        if (!file.exists()) {
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(size, '\0'));
            file.close();
        }
        QStringList arguments{QString::number(FPort), memory};
        if (locked)
            arguments.append("--locked");
        FStorage = Launch(VIRTUAL_STORAGE_CARD, arguments, "storage.log");
    }
    // Returns once pcscd has seen the card go.
    void StopStorageCard() { EndCard(FStorage, StorageReader); }

    // Debian's virtual ISO 7816 card, keeping its file system in the file between runs.
    void StartProcessorCard(const QString& state)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("TRESORIX_VICC_STATE", state);
        FProcessor = Launch("/usr/bin/python3",
                            {VICC_SCRIPT, "-t", "iso7816", "-H", "127.0.0.1", "-P", QString::number(FPort + 1)},
                            "vicc.log", environment);
    }
    void StopProcessorCard() { EndCard(FProcessor, ProcessorReader); }

private:
    // The daemon answers, with its readers.
    static bool Answers() { return PcscDaemonAnswers(); }

    // A TCP port that can be listened on now (0: none), or whether the given one can.
    static int Listenable(int port)
    {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t length = sizeof address;
        int found = 0;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            found = ntohs(address.sin_port);
        ::close(fd);
        return found;
    }

    // Two free neighbouring TCP ports, the first even, for the two readers.
    static int FreePorts()
    {
        for (int attempt = 0; attempt < 50; ++attempt) {
            const int port = Listenable(0) & ~1;
            if (port > 0 && Listenable(port) == port && Listenable(port + 1) == port + 1)
                return port;
        }
        return 0;
    }

    std::unique_ptr<QProcess> Launch(const QString& program, const QStringList& arguments, const QString& log,
                                     const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setStandardOutputFile(FFolder.filePath(log), QIODevice::Append);
        process->setStandardErrorFile(FFolder.filePath(log), QIODevice::Append);
        process->setStandardInputFile(QProcess::nullDevice());
        // A test that dies takes its daemon and cards with it.
        process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
        process->start(program, arguments);
        if (!process->waitForStarted(10000))
            qWarning("cannot start %s", qPrintable(program));
        return process;
    }

    // Ends a process of the rig by its own id and waits for it.
    static void End(std::unique_ptr<QProcess>& process)
    {
        if (!process)
            return;
        if (process->state() != QProcess::NotRunning) {
            ::kill(pid_t(process->processId()), SIGTERM);
            if (!process->waitForFinished(10000)) {
                ::kill(pid_t(process->processId()), SIGKILL);
                process->waitForFinished(5000);
            }
        }
        process.reset();
    }

    void EndCard(std::unique_ptr<QProcess>& card, const char* reader)
    {
        const bool running = card != nullptr;
        End(card);
        if (running && FDaemon)
            QTRY_VERIFY_WITH_TIMEOUT(!PcscReaderHoldsCard(reader), 10000);
    }

    QTemporaryDir FFolder;
    int FPort = 0;
    std::unique_ptr<QProcess> FDaemon, FStorage, FProcessor;
};
