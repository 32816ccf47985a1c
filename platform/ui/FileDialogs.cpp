/*
 * Runs the open or save dialog with the stored properties and keeps the chosen path; cancelling
 * leaves the earlier file name as it was.
 */
#include "FileDialogs.h"

#include "Dialogs.h"

bool TFileDialog::finish(const QString &chosen)
{
    if (chosen.isEmpty())
        return false;
    setFileName(chosen);
    return true;
}

bool TOpenDialog::Execute()
{
    return finish(TDialogs::OpenFileName(Title(), InitialDir(), Filter(), DefaultExt(), FileName()));
}

bool TSaveDialog::Execute()
{
    return finish(TDialogs::SaveFileName(Title(), InitialDir(), Filter(), DefaultExt(), FileName()));
}
