#include "InstallSteps.h"

#include "UpdateSignature.h"

#include <QDir>
#include <QFileInfo>

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

std::optional<QString> MakeBackup(const TUpdatePaths &paths, const TCopyProgress &progress)
{
    // Only an installed program file is kept; when there is none (a first installation, or no argument), there
    // is nothing to keep.
    const std::optional<mode_t> mode = FileMode(paths.TargetFile);
    if (!mode)
        return std::nullopt;
    const QString notMade = QStringLiteral("De backup werd niet gemaakt. ");
    if (const auto failed = MakeFolder(paths.BackupFolder))
        return notMade
            + QStringLiteral("De map %1 kon niet aangemaakt worden: %2")
                  .arg(native(paths.BackupFolder), failed->reason);
    const QString backup = paths.BackupFolder + QLatin1Char('/') + QFileInfo(paths.TargetFile).fileName();
    if (const auto failed = CopyFileOver(paths.TargetFile, backup, *mode, progress))
        return notMade
            + QStringLiteral("%1 kon niet gekopieerd worden naar %2: %3")
                  .arg(native(paths.TargetFile), native(backup), failed->reason);
    return std::nullopt;
}

std::optional<QString> InstallUpdate(const TUpdatePaths &paths, const QString &publicKey, const TCopyProgress &progress)
{
    // Without a file there is nothing to install.
    if (paths.SourceFile.isEmpty())
        return std::nullopt;
    // The new file keeps the permission bits of the file it replaces, with the run bit wherever the read bit is
    // (a downloaded file has none); replacing nothing, it becomes a program file that anyone may run.
    const mode_t mode = RunnableMode(FileMode(paths.TargetFile).value_or(kProgramFileMode));

    std::optional<QString> untrusted;
    TCopyCheck check;
    if (!publicKey.isEmpty()) {
        const std::optional<TSignatureFile> signature = TSignatureFile::read(TSignatureFile::PathFor(paths.SourceFile));
        if (!signature)
            return UntrustedUpdateText(QStringLiteral("de handtekening ontbreekt"));
        const QString name = QFileInfo(paths.TargetFile).fileName();
        const QString target = paths.TargetFile;
        check = [&publicKey, &untrusted, name, target, signature = *signature](const QString &copy) {
            untrusted = UpdateSignatureProblem(publicKey, signature.signature, name, signature.version, copy);
            // A genuine but older release does not replace a newer program.
            if (!untrusted)
                untrusted = NotNewerProblem(signature.version, ProgramFileVersion(target));
            return untrusted;
        };
    }
    if (const auto failed = CopyFileOver(paths.SourceFile, paths.TargetFile, mode, progress, check)) {
        if (untrusted)
            return UntrustedUpdateText(*untrusted);
        return QStringLiteral("De update werd niet geïnstalleerd. %1 kon niet gekopieerd worden naar %2: %3")
            .arg(native(paths.SourceFile), native(paths.TargetFile), failed->reason);
    }
    return std::nullopt;
}

QString UntrustedUpdateText(const QString &reason)
{
    return QStringLiteral("De update werd niet geïnstalleerd. De download is niet betrouwbaar: %1.").arg(reason);
}
