#pragma once

#include <QDialog>
#include <memory>

// The configuration tool's main window as a plain Qt program would build it: the same widget tree (the four pages
// with their controls, the buttons below them, the status bar, the fonts and the pictures; DescribeWidgetTree gives
// the same lines for both), made with Qt's own classes only, without the tool's settings, folders, components,
// handlers or translations. Also sets the application's window icon, as the tool does at its start. The start-up
// benchmark measures the tool against it: what is left between the two is what the tool adds.
std::unique_ptr<QDialog> MakePeerWindow();
