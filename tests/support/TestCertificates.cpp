/*
 * Runs the certificate script with the system's Python, writing into the object's temporary
 * folder.
 */
#include "TestCertificates.h"

#include "PythonPeerProcess.h"

#include <QProcess>

bool TestCertificates::make()
{
    QProcess maker;
    maker.start(QStringLiteral("/usr/bin/python3"),
                {PythonPeerProcess::supportScript(QStringLiteral("make_certificates.py")), m_dir.path()});
    // waitForFinished() is also false when Python could not start, which errorString() then
    // explains.
    if (!maker.waitForFinished(60000) || maker.exitStatus() != QProcess::NormalExit || maker.exitCode() != 0) {
        m_error = QStringLiteral("make_certificates.py failed: ") + QString::fromLocal8Bit(maker.readAllStandardError())
            + maker.errorString();
        return false;
    }
    return true;
}
